/*
 * Keeps a process-wide count that a child-side fork handler raises.
 */
#include "ForkGeneration.h"

#include "Platform.h"

#include <atomic>

namespace Base {
namespace details {
namespace {

std::atomic<uint64_t> g_generation{0};

// The child starts from its parent's copied count, so a grandchild reads 2.
void CountChild() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

const bool g_counting = (standins::AddForkHandlers(nullptr, nullptr, &CountChild), true);

}  // namespace

uint64_t ForkGeneration() {
  (void)g_counting;
  return g_generation.load(std::memory_order_acquire);
}

}  // namespace details
}  // namespace Base
