#include "Runtime/SharedPool.h"

#include <cstdint>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using comm_methodlib::runtime::kLargestPooledBlock;
using comm_methodlib::runtime::SharedPoolAllocate;
using comm_methodlib::runtime::SharedPoolFree;

// Posters made in turn, each still alive, and every block freed on this
// thread (as the upload thread frees events): later posters reuse the
// memory earlier ones made. malloc's per-thread arenas would give each
// poster memory of its own, about kPosters times one poster's.
TEST(SharedPoolTest, BlocksFreedOnAnotherThreadServeTheNextPosters) {
  const std::size_t kBlocks = 4000;
  const std::size_t kBytes = 200;
  const int kPosters = 4;
  std::set<void*> seen;
  std::promise<void> end;
  std::shared_future<void> ended = end.get_future().share();
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    std::promise<std::vector<void*>> made;
    std::future<std::vector<void*>> blocks = made.get_future();
    posters.emplace_back([&made, ended] {
      std::vector<void*> mine;
      for (std::size_t i = 0; i < kBlocks; ++i) mine.push_back(SharedPoolAllocate(kBytes, alignof(std::max_align_t)));
      made.set_value(std::move(mine));
      ended.wait();  // alive to the end, with whatever it holds
    });
    for (void* block : blocks.get()) {
      seen.insert(block);
      SharedPoolFree(block, kBytes, alignof(std::max_align_t));
    }
  }
  end.set_value();
  for (std::thread& t : posters) t.join();
  EXPECT_LE(seen.size(), 2 * kBlocks);
}

// Sizes on both sides of the largest pooled block, and an over-aligned
// one: each block is aligned, writable over its whole size, and freed.
TEST(SharedPoolTest, EverySizeIsAlignedAndWhole) {
  struct Case {
    std::size_t bytes;
    std::size_t alignment;
  };
  for (const Case& c : {Case{1, 1}, Case{37, 8}, Case{kLargestPooledBlock, 16}, Case{kLargestPooledBlock + 1, 16},
                        Case{100000, 16}, Case{256, 64}, Case{kLargestPooledBlock + 1, 64}}) {
    auto* block = static_cast<unsigned char*>(SharedPoolAllocate(c.bytes, c.alignment));
    ASSERT_NE(nullptr, block) << c.bytes;
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % c.alignment) << c.bytes << " / " << c.alignment;
    for (std::size_t i = 0; i < c.bytes; ++i) block[i] = static_cast<unsigned char>(i);
    SharedPoolFree(block, c.bytes, c.alignment);
  }
  SharedPoolFree(nullptr, 8, 8);
}

}  // namespace
