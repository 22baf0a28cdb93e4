// The usage outbox, side by side in one run against one loopback server:
//   - spooling during an outage: events per second into the database, one
//     transaction per batch (and per event, for comparison);
//   - database bytes per event;
//   - replaying kept events against sending the same number of fresh ones
//     (goal: replay at least 0.9x as fast).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EventUpload/EventUploadTask.h"
#include "EventUpload/OutboxStore.h"
#include "EventUpload/UsageDelivery.h"
#include "Runtime/Settings.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace {

using comm_methodlib::CEventUploadTask;
using comm_methodlib::COutboxStore;
using comm_methodlib::CUsageDelivery;
using comm_methodlib::OutboxLimits;
using comm_methodlib::OutboxRow;
using testing_support::LoopbackServer;

const int kEvents = 1000;

LoopbackServer& Server() {
  static LoopbackServer* server = new LoopbackServer;
  return *server;
}

testing_support::TempDir& Dir() {
  static testing_support::TempDir* dir = new testing_support::TempDir;
  return *dir;
}

std::map<std::string, std::string> Attributes() {
  return {{"action", "open"}, {"duration", "1520"}, {"page", "live_view"}, {"result", "ok"}, {"source", "toolbar"}};
}

// A direct body as the library prints it.
std::string SampleBody() {
  static const std::string body = [] {
    CEventUploadTask task(Base::libcurlUtil::REGION_UNKNOWN, comm_methodlib::KEY_MAIN_VIEW, Attributes());
    task.Exec();
    return Server().Requests("/usage").back().body;
  }();
  return body;
}

void UseOutbox(const std::string& path) {
  setenv("KORVEX_USAGE_SPOOL", path.c_str(), 1);
  setenv("KORVEX_USAGE_URL", Server().Url("/usage").c_str(), 1);
  comm_methodlib::runtime::Settings::Reload();
  CUsageDelivery::Instance().ResetForTest();
}

long long FileBytes(const std::string& path) {
  long long total = 0;
  for (const char* suffix : {"", "-wal"}) {
    struct stat st;
    if (::stat((path + suffix).c_str(), &st) == 0) total += st.st_size;
  }
  return total;
}

void BM_SpoolIntoDatabase(benchmark::State& state) {
  UseOutbox(Dir().path() + "unused.db");
  const std::string body = SampleBody();
  const int batch = static_cast<int>(state.range(0));
  const std::string path = Dir().path() + "spool-" + std::to_string(batch) + ".db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());  // a fresh file per run
  OutboxLimits limits;
  limits.maxRows = 1 << 30;
  limits.maxBytes = 1LL << 40;
  std::unique_ptr<COutboxStore> store(new COutboxStore(path, limits));
  if (!store->Open()) state.SkipWithError("no outbox");
  std::vector<OutboxRow> rows(batch);
  for (OutboxRow& row : rows) row.body = body;
  long long appended = 0;
  for (auto _ : state) {
    if (!store->Append(rows)) state.SkipWithError("append failed");
    appended += batch;
  }
  state.SetItemsProcessed(appended);
  store.reset();  // checkpoints the journal into the file
  state.counters["db_bytes_per_event"] = static_cast<double>(FileBytes(path)) / static_cast<double>(appended);
  state.counters["body_bytes"] = static_cast<double>(body.size());
}

// Fresh events with an (empty) outbox configured and a healthy collector.
void BM_FreshEvents(benchmark::State& state) {
  UseOutbox(Dir().path() + "fresh.db");
  SampleBody();
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i) {
      CEventUploadTask task(Base::libcurlUtil::REGION_UNKNOWN, comm_methodlib::KEY_MAIN_VIEW, Attributes());
      task.Exec();
    }
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// The same number of kept events sent from the outbox.
void BM_ReplayEvents(benchmark::State& state) {
  const std::string path = Dir().path() + "replay.db";
  UseOutbox(path);
  const std::string body = SampleBody();
  std::vector<OutboxRow> rows(kEvents);
  for (OutboxRow& row : rows) row.body = body;
  COutboxStore store(path, OutboxLimits());
  if (!store.Open()) state.SkipWithError("no outbox");
  const size_t before = Server().Count("/usage");
  for (auto _ : state) {
    state.PauseTiming();
    store.Append(rows);
    CUsageDelivery::Instance().ResetForTest();
    state.ResumeTiming();
    std::unique_ptr<CEventUploadTask> replay(CEventUploadTask::NewReplay());
    replay->Exec();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  if (Server().Count("/usage") - before != static_cast<size_t>(state.iterations() * kEvents)) {
    state.SkipWithError("not every kept event was sent");
  }
}

BENCHMARK(BM_SpoolIntoDatabase)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshEvents)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplayEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
