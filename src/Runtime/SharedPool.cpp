#include "Runtime/SharedPool.h"

#include <atomic>
#include <memory_resource>
#include <new>

#include "Runtime/Mutex.h"
#include "Runtime/ProcessFork.h"

namespace comm_methodlib {
namespace runtime {
namespace {

// One pool for all threads. std::pmr::synchronized_pool_resource would not
// do: libstdc++'s keeps pools per thread and hands a block back to the pool
// of the thread that allocated it, as malloc's arenas do.
struct Pool {
  Mutex mutex;  // held across a fork, so that the child's copy is whole
  std::pmr::unsynchronized_pool_resource blocks GUARDED_BY(mutex){std::pmr::pool_options{0, kLargestPooledBlock},
                                                                  std::pmr::new_delete_resource()};
};

// The pool once made. No function-local static: a fork must never find its
// making half done on another thread.
std::atomic<Pool*> g_pool{nullptr};

// Taken in one handler and released in the other: the analysis cannot follow.
void HoldForFork() NO_THREAD_SAFETY_ANALYSIS {
  if (Pool* pool = g_pool.load(std::memory_order_acquire)) pool->mutex.Lock();
}
void ReleaseAfterFork() NO_THREAD_SAFETY_ANALYSIS {
  if (Pool* pool = g_pool.load(std::memory_order_acquire)) pool->mutex.Unlock();
}
const bool g_forkSafe = (CProcessFork::AddHandlers(&HoldForFork, &ReleaseAfterFork, &ReleaseAfterFork), true);

// Never destroyed: blocks are freed by threads still running at exit. Made
// at load (below), or by an earlier use from another unit's initialisation.
Pool& ThePool() {
  Pool* pool = g_pool.load(std::memory_order_acquire);
  if (pool != nullptr) return *pool;
  Pool* made = new Pool;
  if (g_pool.compare_exchange_strong(pool, made, std::memory_order_acq_rel)) return *made;
  delete made;  // another thread's came first
  return *pool;
}
[[maybe_unused]] Pool& g_madeAtLoad = ((void)g_forkSafe, ThePool());

void* LargeBlock(std::size_t bytes, std::size_t alignment) {
  if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes);
  return ::operator new(bytes, std::align_val_t(alignment));
}

void FreeLargeBlock(void* block, std::size_t alignment) noexcept {
  if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    ::operator delete(block);
  } else {
    ::operator delete(block, std::align_val_t(alignment));
  }
}

}  // namespace

void* SharedPoolAllocate(std::size_t bytes, std::size_t alignment) {
  // Large blocks skip the lock: the pool would only pass them on.
  if (bytes > kLargestPooledBlock) return LargeBlock(bytes, alignment);
  Pool& pool = ThePool();
  MutexLock lock(&pool.mutex);
  return pool.blocks.allocate(bytes, alignment);
}

void SharedPoolFree(void* block, std::size_t bytes, std::size_t alignment) noexcept {
  if (block == nullptr) return;
  if (bytes > kLargestPooledBlock) {
    FreeLargeBlock(block, alignment);
    return;
  }
  Pool& pool = ThePool();
  MutexLock lock(&pool.mutex);
  pool.blocks.deallocate(block, bytes, alignment);
}

}  // namespace runtime
}  // namespace comm_methodlib
