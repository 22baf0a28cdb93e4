/*
 * Exercises Base::CSingleton through two small classes: one whose constructor is slow, to widen a
 * race between first callers, and one whose first construction throws. Each constructor bumps a
 * file-level atomic, and the tests compare those counts with the addresses Instance() returns. The
 * counts are never reset, so the Flaky test has to be the first user of its class in the process.
 * A last test compares some library constants with their expected text.
 */
#include "Base/Singleton.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Constants.h"

namespace {

std::atomic<int> g_slowConstructions{0};

class Slow : public Base::CSingleton<Slow> {
 public:
  int value = 0;

 private:
  // The constructor is private, so the base needs friendship to build the object.
  friend class Base::CSingleton<Slow>;
  // Slow on purpose: the racing callers all arrive while the first one is
  // still constructing.
  Slow() : value(42) {
    ++g_slowConstructions;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};

std::atomic<int> g_flakyAttempts{0};

class Flaky : public Base::CSingleton<Flaky> {
 private:
  friend class Base::CSingleton<Flaky>;
  Flaky() {
    if (++g_flakyAttempts == 1) throw std::runtime_error("first construction fails");
  }
};

TEST(Singleton, RacingFirstCallsShareOneInstance) {
  const int kThreads = 16;
  std::atomic<bool> go{false};
  std::vector<Slow*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it; each thread then writes
    // only its own slot, and the slots are read after the joins.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = &Slow::Instance();
    });
  }
  go = true;
  for (auto& t : threads) t.join();

  EXPECT_EQ(1, g_slowConstructions.load());
  for (Slow* p : seen) {
    ASSERT_EQ(seen[0], p);
    EXPECT_EQ(42, p->value);  // fully built when published
  }
}

TEST(Singleton, ThrowingConstructorLeavesNoInstanceAndIsRetried) {
  EXPECT_THROW(Flaky::Instance(), std::runtime_error);
  Flaky* first = &Flaky::Instance();
  // One throwing attempt plus one good one makes 2; the repeated call below must add none.
  EXPECT_EQ(2, g_flakyAttempts.load());
  EXPECT_EQ(first, &Flaky::Instance());
  EXPECT_EQ(2, g_flakyAttempts.load());
}

TEST(LibraryConstants, HaveTheirValuesAtLoad) {
  EXPECT_EQ("maintain/", comm_methodlib::g_maintainDir);
  EXPECT_EQ("Setup.xml.benchmark", comm_methodlib::g_setupBenchmark);
  EXPECT_EQ("log4cxx.properties.benchmark", comm_methodlib::g_logPropertiesBenchmark);
  EXPECT_EQ("AMRemConfig.xml", comm_methodlib::g_abremConfigName);
}

}  // namespace
