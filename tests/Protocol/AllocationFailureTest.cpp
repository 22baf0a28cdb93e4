// toJSON when cJSON runs out of memory: every tree is released, only a failed
// object gives null, and a member that cannot be made is left out whole.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JsonTestSupport.h"
#include "Protocol/JSONStruct/EnableUpLoadSystemData.h"
#include "Protocol/JSONStruct/MsgData.h"
#include "Protocol/JSONStruct/NeboSystemInfo.h"
#include "Protocol/JSONStruct/UploadSystemInfo.h"

namespace {

// cJSON's allocator, counting live blocks and failing the n-th allocation.
struct FailingAllocator {
  static long live;
  static long calls;
  static long failAt;  // 0: never

  static void* Allocate(size_t size) {
    if (++calls == failAt) return nullptr;
    void* p = std::malloc(size);
    if (p != nullptr) ++live;
    return p;
  }
  static void Free(void* p) {
    if (p == nullptr) return;
    --live;
    std::free(p);
  }
};
long FailingAllocator::live = 0;
long FailingAllocator::calls = 0;
long FailingAllocator::failAt = 0;

class AllocationFailure : public testing::Test {
 protected:
  void SetUp() override {
    cJSON_Hooks hooks{&FailingAllocator::Allocate, &FailingAllocator::Free};
    cJSON_InitHooks(&hooks);
  }
  void TearDown() override { cJSON_InitHooks(nullptr); }

  // Runs toJSON with the n-th allocation failing, for every n the full tree
  // needs; checks each result against the full one.
  template <class T>
  void FailEachAllocation(T& record) {
    FailingAllocator::failAt = 0;
    FailingAllocator::calls = 0;
    cJSON* fullTree = record.toJSON();
    const long needed = FailingAllocator::calls;  // before printing allocates
    const std::string full = json_testing::PrintOwned(fullTree);
    ASSERT_GT(needed, 1);
    ASSERT_EQ(FailingAllocator::live, 0);
    for (long n = 1; n <= needed; ++n) {
      FailingAllocator::calls = 0;
      FailingAllocator::failAt = n;
      cJSON* tree = record.toJSON();
      FailingAllocator::failAt = 0;
      if (n == 1) {
        EXPECT_EQ(tree, nullptr) << "the object itself failed";
        continue;
      }
      ASSERT_NE(tree, nullptr) << "allocation " << n;
      const std::string partial = json_testing::PrintOwned(tree);
      EXPECT_NE(partial, full) << "allocation " << n << " was not missed";
      ExpectWholeMembersOf(full, partial, n);
      EXPECT_EQ(FailingAllocator::live, 0) << "leak after failing allocation " << n;
    }
  }

  // Each line of the partial text (one member or bracket per line in cJSON's
  // formatted layout) appears in the full text, in order.
  static void ExpectWholeMembersOf(const std::string& full, const std::string& partial, long n) {
    size_t at = 0;
    size_t start = 0;
    while (start < partial.size()) {
      size_t end = partial.find('\n', start);
      if (end == std::string::npos) end = partial.size();
      std::string line = partial.substr(start, end - start);
      if (!line.empty() && line.back() == ',') line.pop_back();
      const size_t found = full.find(line, at);
      ASSERT_NE(found, std::string::npos) << "allocation " << n << ": " << line << "\n" << partial;
      at = found + line.size();
      start = end + 1;
    }
  }
};

TEST_F(AllocationFailure, UploadSystemInfo) {
  protocol::UploadSystemInfo u;
  u.appName = "Korvex 5800";
  u.attributes.m_attributes = {{"a", "1"}, {"b", "2"}};
  u.dataSourceId = "d";
  u.eventName = "e";
  u.eventType = "CUSTOM";
  u.timestamp = 1766416476123.0;
  FailEachAllocation(u);
}

TEST_F(AllocationFailure, NeboSystemInfo) {
  protocol::NeboSystemInfo n;
  n.projectId = "5800-md-001";
  n.data.resize(2);
  n.data[0].id = "x";
  n.data[1].stayTime = "y";
  FailEachAllocation(n);
}

TEST_F(AllocationFailure, ReceivedRecords) {
  protocol::MsgData m;
  m.msg = "ok";
  m.data.accessToken = "t";
  FailEachAllocation(m);
  protocol::EnableUpLoadSystemData e;
  e.UpLoadSystemDataCfg.enableUpLoadSystemInfo = true;
  FailEachAllocation(e);
}

}  // namespace
