// The usage outbox, side by side in one run against one loopback server:
//   - spooling during an outage: events per second into the database, one
//     transaction per batch (and per event, for comparison);
//   - database bytes per event;
//   - replaying kept events against sending the same number of fresh ones
//     and against a bare libcurl loop posting the same bodies, paired in
//     one run (goal: replay at least 0.9x the bare loop);
//   - bytes written for events kept one at a time during a pause, at 2 ms
//     and 20 ms apart (goal: at most 3x their bodies);
//   - exit spooling against raw SQLite with the same schema (goal: at most
//     2x).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EventUpload/Delivery/OutboxReplayTask.h"
#include "EventUpload/Delivery/UsageDelivery.h"
#include "EventUpload/EventUploadMgr.h"
#include "EventUpload/EventUploadTask.h"
#include "EventUpload/Outbox/OutboxStore.h"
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
    if (!store.Append(rows)) state.SkipWithError("append");
    CUsageDelivery::Instance().ResetForTest();
    state.ResumeTiming();
    comm_methodlib::COutboxReplayTask().Exec();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  if (Server().Count("/usage") - before != static_cast<size_t>(state.iterations() * kEvents)) {
    state.SkipWithError("not every kept event was sent");
  }
}

// A key of the form events carry, one per index (made once).
const std::string& EventKey(int i) {
  static std::vector<std::string>* keys = new std::vector<std::string>;
  while (static_cast<int>(keys->size()) <= i) {
    char text[40];
    std::snprintf(text, sizeof(text), "5eed0000-0000-4000-8000-%012zx", keys->size());
    keys->push_back(text);
  }
  return (*keys)[static_cast<size_t>(i)];
}

void RemoveDb(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

// Exit spooling: what the stop left staged (N bodies) written into a fresh
// outbox, as the exit's last write does; against raw SQLite inserting the
// same rows into a fresh file of the same columns, in one transaction with
// one prepared statement and the same journal settings.
void BM_ExitSpool(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = Dir().path() + "exit-spool.db";
  UseOutbox(path);
  const std::string body = SampleBody();
  for (auto _ : state) {
    state.PauseTiming();
    RemoveDb(path);
    CUsageDelivery::Instance().ResetForTest();
    for (int i = 0; i < n; ++i) {
      (void)CUsageDelivery::Instance().Keep(comm_methodlib::OutboxTarget::kDirect, body, EventKey(i));
    }
    state.ResumeTiming();
    CUsageDelivery::Instance().FlushAtStop();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_RawSqliteSpool(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = Dir().path() + "raw-spool.db";
  const std::string body = SampleBody();
  for (auto _ : state) {
    state.PauseTiming();
    RemoveDb(path);
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, target INTEGER NOT NULL,"
                 " body BLOB NOT NULL, queued_at INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0,"
                 " lease_owner TEXT NOT NULL DEFAULT '', lease_until INTEGER NOT NULL DEFAULT 0,"
                 " idem_key TEXT NOT NULL DEFAULT '');"
                 "BEGIN IMMEDIATE",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO events(target, body, queued_at, attempts, idem_key)"
                       " VALUES(?1, ?2, ?3, ?4, ?5)",
                       -1, &insert, nullptr);
    const int64_t now = COutboxStore::NowMs();
    for (int i = 0; i < n; ++i) {
      sqlite3_bind_int64(insert, 1, 0);
      sqlite3_bind_blob(insert, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 3, now);
      sqlite3_bind_int64(insert, 4, 0);
      const std::string& key = EventKey(i);
      sqlite3_bind_text(insert, 5, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The calling process's bytes written to storage so far (/proc/self/io).
long long WriteBytes() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return -1;
  char line[128];
  long long bytes = -1;
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::sscanf(line, "write_bytes: %lld", &bytes) == 1) break;
  }
  std::fclose(f);
  return bytes;
}

// A fresh outbox at `path` and an outage's pause begun by one refused
// event; false when no pause began.
bool BeginPause(const std::string& path) {
  RemoveDb(path);
  UseOutbox(path);
  setenv("KORVEX_USAGE_URL", "http://127.0.0.1:9/usage", 1);  // the discard port: refused at once
  comm_methodlib::runtime::Settings::Reload();
  {
    CEventUploadTask first(Base::libcurlUtil::REGION_UNKNOWN, comm_methodlib::KEY_MAIN_VIEW, Attributes());
    first.Exec();  // fails: the pause begins
  }
  return !CUsageDelivery::Instance().MayContactNow();
}

// Events that come during an outage's pause are held and written in
// batches: bytes written to storage per event (database and journal, from
// /proc/self/io, including the checkpoint when the outbox closes) against
// the body's size. Goal: at most 3x.
void BM_KeptDuringPauseWriteBytes(benchmark::State& state) {
  const std::string path = Dir().path() + "paused.db";
  const int n = static_cast<int>(state.range(0));
  UseOutbox(Dir().path() + "unused.db");
  const std::string body = SampleBody();
  double perEvent = 0;
  for (auto _ : state) {
    if (!BeginPause(path)) state.SkipWithError("no pause");
    ::sync();
    const long long before = WriteBytes();
    // A burst, as the pool holds it: every task made before the first runs.
    std::vector<std::unique_ptr<CEventUploadTask>> burst;
    for (int i = 0; i < n; ++i) {
      burst.emplace_back(
          new CEventUploadTask(Base::libcurlUtil::REGION_UNKNOWN, comm_methodlib::KEY_MAIN_VIEW, Attributes()));
    }
    for (std::unique_ptr<CEventUploadTask>& task : burst) {
      task->Exec();
      task.reset();
    }
    CUsageDelivery::Instance().FlushAtStop();
    CUsageDelivery::Instance().ResetForTest();  // closes the file: the journal is checkpointed
    ::sync();
    perEvent = static_cast<double>(WriteBytes() - before) / n;
  }
  state.counters["write_bytes_per_event"] = perEvent;
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["ratio"] = perEvent / static_cast<double>(body.size());
  UseOutbox(Dir().path() + "unused.db");
}

// Bytes written to storage from the pause's start to the outbox's close
// for `n` events kept one at a time, `spacing` apart, each the only task in
// existence as it runs (as the pool runs them).
long long SpacedRunBytes(const std::string& path, std::chrono::microseconds spacing, int n) {
  if (!BeginPause(path)) return -1;
  ::sync();
  const long long before = WriteBytes();
  for (int i = 0; i < n; ++i) {
    std::this_thread::sleep_for(spacing);
    CEventUploadTask task(Base::libcurlUtil::REGION_UNKNOWN, comm_methodlib::KEY_MAIN_VIEW, Attributes());
    task.Exec();
  }
  CUsageDelivery::Instance().FlushAtStop();
  CUsageDelivery::Instance().ResetForTest();  // closes the file: the journal is checkpointed
  ::sync();
  return WriteBytes() - before;
}

// Events kept one at a time during an outage's pause, `spacing` apart:
// bytes written to storage per event against the body (`ratio`; goal: at
// most 3x). `added_ratio` leaves out what the same run without the events
// writes (the close's checkpoint of the first event's row and of the new
// file's schema pages), as a longer run would spread it over more events.
void BM_KeptOneAtATimeDuringPauseWriteBytes(benchmark::State& state) {
  const std::string path = Dir().path() + "spaced.db";
  const std::chrono::microseconds spacing(state.range(0));
  const int n = 200;
  UseOutbox(Dir().path() + "unused.db");
  const std::string body = SampleBody();
  double perEvent = 0, addedPerEvent = 0;
  for (auto _ : state) {
    const long long bytes = SpacedRunBytes(path, spacing, n);
    state.PauseTiming();
    const long long without = SpacedRunBytes(path, spacing, 0);
    state.ResumeTiming();
    if (bytes < 0 || without < 0) state.SkipWithError("no pause");
    perEvent = static_cast<double>(bytes) / n;
    addedPerEvent = static_cast<double>(bytes - without) / n;
  }
  state.counters["write_bytes_per_event"] = perEvent;
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["ratio"] = perEvent / static_cast<double>(body.size());
  state.counters["added_ratio"] = addedPerEvent / static_cast<double>(body.size());
  UseOutbox(Dir().path() + "unused.db");
}

size_t DiscardReply(char*, size_t size, size_t count, void*) { return size * count; }

// Replay of kept rows against a bare libcurl keep-alive loop posting the
// same bodies to the same server, in alternating rounds of one run, set up
// as a client is (outbox on, the rows written as an outage leaves them).
// `ratio` is the bare loop's time over the replay's (goal: at least 0.9).
void BM_ReplayPairedWithBareLoop(benchmark::State& state) {
  const std::string path = Dir().path() + "replay-paired.db";
  RemoveDb(path);
  UseOutbox(path);
  const std::string body = SampleBody();
  const int kRows = 1000;
  std::vector<OutboxRow> rows(kRows);
  for (int i = 0; i < kRows; ++i) {
    rows[static_cast<size_t>(i)].body = body;
    rows[static_cast<size_t>(i)].key = EventKey(i);
  }
  COutboxStore store(path, OutboxLimits());
  if (!store.Open()) state.SkipWithError("no outbox");
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  const std::string url = Server().Url("/bare");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DiscardReply);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  using Clock = std::chrono::steady_clock;
  double ours = 0, bare = 0;
  const size_t before = Server().Count("/usage");
  for (auto _ : state) {
    state.PauseTiming();
    if (!store.Append(rows)) state.SkipWithError("append");
    CUsageDelivery::Instance().ResetForTest();
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    comm_methodlib::COutboxReplayTask().Exec();
    const Clock::time_point middle = Clock::now();
    for (int i = 0; i < kRows; ++i) {
      if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("bare post failed");
    }
    const Clock::time_point end = Clock::now();
    ours += std::chrono::duration<double>(middle - start).count();
    bare += std::chrono::duration<double>(end - middle).count();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (Server().Count("/usage") - before != static_cast<size_t>(state.iterations() * kRows)) {
    state.SkipWithError("not every kept event was sent");
  }
  const double rounds = static_cast<double>(state.iterations()) * kRows;
  if (ours > 0) {
    state.counters["ours_us_per_row"] = ours * 1e6 / rounds;
    state.counters["bare_us_per_row"] = bare * 1e6 / rounds;
    state.counters["ratio"] = bare / ours;
  }
}

// Eight callers whose events a full pool queue refuses, against a dead
// collector: what a refused uploadEvent costs with the outbox on against
// off (goal: at most 2x).
void BM_RefusedUploadFromEightThreads(benchmark::State& state) {
  const bool outbox = state.range(0) != 0;
  if (state.thread_index() == 0) {
    const std::string path = Dir().path() + "refused.db";
    RemoveDb(path);
    setenv("KORVEX_USAGE_SPOOL", outbox ? path.c_str() : "off", 1);
    setenv("KORVEX_USAGE_URL", "http://127.0.0.1:9/usage", 1);
    comm_methodlib::runtime::Settings::Reload();
    CUsageDelivery::Instance().ResetForTest();
  }
  comm_methodlib::CEventUploadMgr& mgr = Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();
  const std::map<std::string, std::string> attributes = Attributes();
  for (auto _ : state) mgr.uploadEvent(comm_methodlib::KEY_MAIN_VIEW, attributes);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ExitSpool)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSqliteSpool)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptDuringPauseWriteBytes)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptOneAtATimeDuringPauseWriteBytes)
    ->ArgName("spacing_us")
    ->Arg(2000)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayPairedWithBareLoop)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefusedUploadFromEightThreads)->ArgName("outbox")->Arg(0)->Arg(1)->Threads(8)->UseRealTime();

BENCHMARK(BM_SpoolIntoDatabase)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshEvents)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplayEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
