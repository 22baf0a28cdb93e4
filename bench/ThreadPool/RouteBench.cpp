// The dispatcher's run scan (RunOfRoute, which compares the entries' route
// numbers) beside two scans by routing name: names compared, as the pool
// once did, and the same with a type_info pointer test in front, a shortcut
// for tasks of one class that keep the empty name. All scan one batch of
// such tasks; items are entries scanned.

#include <cstddef>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <benchmark/benchmark.h>

#include "ThreadPool/InnerTask.h"
#include "ThreadPool/PriorityInnerTask.h"
#include "ThreadPool/StealModelState.h"

namespace comm_methodlib {
namespace bench {

// Its mangled name is as long as that of the library's upload task class.
class CEventUploadTaskLike : public CInnerTask {
 public:
  void Exec() override {}
};

}  // namespace bench
}  // namespace comm_methodlib

namespace {

using comm_methodlib::CInnerTask;
using comm_methodlib::CPriorityInnerTask;

std::size_t RunOfRouteByName(const CPriorityInnerTask* entries, std::size_t count, std::string_view name) {
  std::size_t n = 0;
  while (n < count && entries[n].RoutingName() == name) ++n;
  return n;
}

std::size_t RunOfRouteByClass(const CPriorityInnerTask& head, const CPriorityInnerTask* entries, std::size_t count,
                              std::string_view name) {
  const CInnerTask& first = *head.GetTask();
  const std::type_info* sameClass = first.GetParam().name.empty() ? &typeid(first) : nullptr;
  std::size_t n = 0;
  for (; n < count; ++n) {
    const CInnerTask& task = *entries[n].GetTask();
    if (sameClass != nullptr && task.GetParam().name.empty() && &typeid(task) == sameClass) continue;
    if (entries[n].RoutingName() != name) break;
  }
  return n;
}

std::vector<CPriorityInnerTask> Batch(std::size_t size) {
  std::vector<CPriorityInnerTask> batch;
  batch.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    batch.emplace_back(new comm_methodlib::bench::CEventUploadTaskLike, 0);
    batch.back().SetRoute(0);  // as the pool registers it
  }
  return batch;
}

void BM_RunOfRoute_ByName(benchmark::State& state) {
  const std::vector<CPriorityInnerTask> batch = Batch(static_cast<std::size_t>(state.range(0)));
  const std::string group(batch[0].RoutingName());  // the group's own copy
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunOfRouteByName(batch.data() + 1, batch.size() - 1, group));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(batch.size() - 1));
}

void BM_RunOfRoute_ById(benchmark::State& state) {
  const std::vector<CPriorityInnerTask> batch = Batch(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(comm_methodlib::RunOfRoute(batch.data() + 1, batch.size() - 1, batch[0].Route()));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(batch.size() - 1));
}

void BM_RunOfRoute_ByClass(benchmark::State& state) {
  const std::vector<CPriorityInnerTask> batch = Batch(static_cast<std::size_t>(state.range(0)));
  const std::string group(batch[0].RoutingName());
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunOfRouteByClass(batch[0], batch.data() + 1, batch.size() - 1, group));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(batch.size() - 1));
}

}  // namespace

BENCHMARK(BM_RunOfRoute_ByName)->Arg(16)->Arg(1024);
BENCHMARK(BM_RunOfRoute_ByClass)->Arg(16)->Arg(1024);
BENCHMARK(BM_RunOfRoute_ById)->Arg(16)->Arg(1024);
