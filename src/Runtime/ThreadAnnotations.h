#ifndef RUNTIME_THREADANNOTATIONS_H_
#define RUNTIME_THREADANNOTATIONS_H_

// Clang's thread-safety analysis (-Wthread-safety) checks at compile time
// that state marked GUARDED_BY is touched only with its lock held and that
// functions marked REQUIRES are called only so. Other compilers (gcc,
// mingw) see nothing: every macro expands to nothing there.
//
// A macro already defined by another header is left as it is: the meaning
// is the same everywhere these names are used.

#if defined(__clang__)
#define CML_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CML_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#ifndef CAPABILITY
#define CAPABILITY(name) CML_THREAD_ANNOTATION(capability(name))
#endif

// A class whose objects hold a lock for their lifetime (RAII).
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY CML_THREAD_ANNOTATION(scoped_lockable)
#endif

// Data read or written only with the lock held.
#ifndef GUARDED_BY
#define GUARDED_BY(x) CML_THREAD_ANNOTATION(guarded_by(x))
#endif

// Data behind a pointer read or written only with the lock held (the
// pointer itself is not guarded).
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) CML_THREAD_ANNOTATION(pt_guarded_by(x))
#endif

// The caller holds the lock(s), and still holds them on return.
#ifndef REQUIRES
#define REQUIRES(...) CML_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif

#ifndef REQUIRES_SHARED
#define REQUIRES_SHARED(...) CML_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#endif

// The caller must not hold the lock(s): the function takes them itself.
#ifndef EXCLUDES
#define EXCLUDES(...) CML_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif

// The function takes the lock(s) and returns with them held.
#ifndef ACQUIRE
#define ACQUIRE(...) CML_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif

#ifndef ACQUIRE_SHARED
#define ACQUIRE_SHARED(...) CML_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#endif

// The function releases the lock(s) the caller held.
#ifndef RELEASE
#define RELEASE(...) CML_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif

#ifndef RELEASE_SHARED
#define RELEASE_SHARED(...) CML_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#endif

// The function takes the lock(s) when it returns `result`.
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) CML_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#endif

// The lock is held when the function returns (it checks, or knows so).
#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) CML_THREAD_ANNOTATION(assert_capability(x))
#endif

// The function answers the given lock (an accessor).
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) CML_THREAD_ANNOTATION(lock_returned(x))
#endif

// The analysis is off for this function: for locking it cannot follow
// (a lock taken in one function and released in another, a lock taken
// only at the outermost of nested calls). Each use says why.
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS CML_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

#endif  // RUNTIME_THREADANNOTATIONS_H_
