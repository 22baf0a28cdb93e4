#include "Runtime/ProcessFork.h"

#include <atomic>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace comm_methodlib {
namespace runtime {
namespace {

std::atomic<uint64_t> g_generation{0};

#if !defined(_WIN32)
void CountChild() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

// Registered when the library loads, before any AddHandlers: every child
// handler then already sees the new generation.
const bool g_counting = pthread_atfork(nullptr, nullptr, &CountChild) == 0;
#endif

}  // namespace

void CProcessFork::AddHandlers(Handler prepare, Handler parent, Handler child) {
#if !defined(_WIN32)
  (void)g_counting;
  pthread_atfork(prepare, parent, child);
#else
  (void)prepare;
  (void)parent;
  (void)child;
#endif
}

uint64_t CProcessFork::Generation() { return g_generation.load(std::memory_order_acquire); }

}  // namespace runtime
}  // namespace comm_methodlib
