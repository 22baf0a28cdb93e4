#ifndef RUNTIME_SHAREDPOOL_H_
#define RUNTIME_SHAREDPOOL_H_

#include <cstddef>
#include <string>

namespace comm_methodlib {
namespace runtime {

// Memory for what one thread makes and another frees (a queued usage event,
// a staged body): one pool for the whole process, so that what the upload
// thread frees serves the next caller, whichever thread that is. malloc
// (glibc's) gives each thread an arena and keeps a block freed elsewhere in
// the arena it came from: a burst from many threads would leave every
// caller's arena at its own high-water mark, and the process at their sum.
//
// Blocks up to kLargestPooledBlock come from pools by size, kept for reuse
// and never given back to the system; larger ones go to operator new.
// Thread-safe (one lock, held only inside the calls, and across a fork);
// usable until the very end of the process. Allocation failure throws
// std::bad_alloc.
constexpr std::size_t kLargestPooledBlock = 4096;

void* SharedPoolAllocate(std::size_t bytes, std::size_t alignment);
// `bytes` and `alignment` as given to SharedPoolAllocate.
void SharedPoolFree(void* block, std::size_t bytes, std::size_t alignment) noexcept;

// The standard allocator interface over the shared pool; all compare equal.
template <class T>
class SharedPoolAllocator {
 public:
  using value_type = T;
  static constexpr std::size_t kElementBytes = sizeof(T);  // NOLINT(bugprone-sizeof-expression)

  SharedPoolAllocator() noexcept = default;
  template <class U>
  SharedPoolAllocator(const SharedPoolAllocator<U>&) noexcept {}  // NOLINT: converts, as allocators do

  // T may itself be a pointer (a container of pointers): its size is meant.
  T* allocate(std::size_t n) { return static_cast<T*>(SharedPoolAllocate(n * kElementBytes, alignof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { SharedPoolFree(p, n * kElementBytes, alignof(T)); }

  template <class U>
  bool operator==(const SharedPoolAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const SharedPoolAllocator<U>&) const noexcept {
    return false;
  }
};

using PooledString = std::basic_string<char, std::char_traits<char>, SharedPoolAllocator<char>>;

}  // namespace runtime
}  // namespace comm_methodlib

#endif  // RUNTIME_SHAREDPOOL_H_
