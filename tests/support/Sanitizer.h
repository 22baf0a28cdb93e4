#ifndef TESTS_SUPPORT_SANITIZER_H_
#define TESTS_SUPPORT_SANITIZER_H_

// CML_TEST_SANITIZED is 1 in a build under AddressSanitizer or
// ThreadSanitizer (gcc's and clang's spellings), 0 otherwise: tests use it
// for bounds the runtime's own cost would break and for what a runtime
// cannot follow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CML_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CML_TEST_SANITIZED 1
#endif
#endif
#ifndef CML_TEST_SANITIZED
#define CML_TEST_SANITIZED 0
#endif

#endif  // TESTS_SUPPORT_SANITIZER_H_
