// Side by side, against one loopback server:
//   - events per second from uploadEvent until the server has them, against
//     a bare libcurl keep-alive loop posting the same bodies, without logging
//     and with logging configured from the example template (as it stands
//     and with its file appender buffered); the paired benchmarks alternate
//     rounds of both in one loop, which gives the steadiest ratio;
//   - token requests per 1000 cloud events while the token is valid;
//   - the caller-side cost of uploadEvent against copying the attribute map
//     and posting a lambda holding the copy to a boost::asio::thread_pool,
//     one after the other and in alternating rounds under the same load.
// Every benchmark sets up what it needs and waits for its own events, so
// they may run in any order (--benchmark_enable_random_interleaving=true,
// with repetitions, gives ratios that the machine's load disturbs least).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <log4cxx/logmanager.h>
#include <pthread.h>
#include <time.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "Base/Log.h"
#include "Base/StringUtil.h"
#include "BenchLogging.h"
#include "EventUpload/Delivery/UsageDelivery.h"
#include "EventUpload/EventUploadMgr.h"
#include "EventUpload/EventUploadTask.h"
#include "Runtime/HttpClient.h"
#include "Runtime/Log.h"
#include "Runtime/Settings.h"
#include "ThreadPool/ThreadPoolStealModel.h"
#include "support/LoopbackServer.h"
#include "support/Platform.h"

namespace {

using comm_methodlib::CEventUploadMgr;
using testing_support::LoopbackServer;
using testing_support::Reply;
using testing_support::SeenRequest;

const int kEventsPerRound = 1000;
// The direct path's region: any but the cloud's 7. A known region is
// latched by the manager, as in a running client.
const char kDirectRegion[] = "1";

LoopbackServer& Server() {
  static LoopbackServer* server = [] {
    // Each server thread serves one connection at a time, and a client
    // kept on one thread for a whole run would measure where that thread
    // landed: connections are renewed every 100 requests, on both sides.
    LoopbackServer* s = new LoopbackServer(100);
    s->Handle("/token", [](const SeenRequest&) {
      const double expire =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
              .count() +
          3600.0;
      char body[160];
      std::snprintf(body, sizeof(body), "{\"code\":\"0\",\"data\":{\"accessToken\":\"t\",\"expireTime\":%.0f}}",
                    expire);
      return Reply{200, body, {}, false, 0};
    });
    return s;
  }();
  return *server;
}

std::map<std::string, std::string> Attributes() {
  return {{"action", "open"}, {"duration", "1520"}, {"page", "live_view"}, {"result", "ok"}, {"source", "toolbar"}};
}

// Events whose values are large: two of 100 KB of text, with a quoted word
// and a line break in every kilobyte.
std::map<std::string, std::string> LargeAttributes() {
  std::string line;
  while (line.size() < 1000) line += "frame 0042 decoded in 12 ms, ok; ";
  line += "\"late\"\n";
  std::string value;
  while (value.size() < 100 * 1024) value += line;
  value.resize(100 * 1024);
  return {{"action", "open"}, {"detail", value}, {"result", "ok"}, {"trace", value}};
}

enum class Values { kSmall, kLarge };

const std::map<std::string, std::string>& AttributesOf(Values values) {
  static const std::map<std::string, std::string> small = Attributes();
  static const std::map<std::string, std::string> large = LargeAttributes();
  return values == Values::kLarge ? large : small;
}

CEventUploadMgr& Mgr() { return Base::CSingleton<CEventUploadMgr>::Instance(); }

// Waits until `count` more requests than `before` reached `path`.
bool Arrived(const char* path, size_t before, size_t count) {
  return Server().WaitFor(before + count, path, std::chrono::seconds(120));
}

// A body exactly as the library sends it, taken once before any benchmark.
std::string& SampleBody(Values values = Values::kSmall) {
  static std::string bodies[2];
  return bodies[values == Values::kLarge ? 1 : 0];
}

bool TakeSampleBody() {
  for (Values values : {Values::kSmall, Values::kLarge}) {
    const size_t before = Server().Count("/usage");
    Mgr().uploadEvent(comm_methodlib::KEY_MAIN_VIEW, AttributesOf(values));
    if (!Arrived("/usage", before, 1)) return false;
    SampleBody(values) = Server().Requests("/usage").back().body;
    if (SampleBody(values).empty()) return false;
  }
  // From here on only counts matter: stored requests would grow by the
  // million, and the copies of a growing list would land on either side of
  // a paired round.
  Server().KeepRequests(false);
  return true;
}

// Posts rounds of events through uploadEvent and waits for each round.
void UploadRounds(benchmark::State& state) {
  const std::map<std::string, std::string> attributes = Attributes();
  for (auto _ : state) {
    const size_t before = Server().Count("/usage");
    for (int i = 0; i < kEventsPerRound; ++i) Mgr().uploadEvent(comm_methodlib::KEY_MAIN_VIEW, attributes);
    if (!Arrived("/usage", before, kEventsPerRound)) state.SkipWithError("lost uploads");
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerRound);
}

void BM_UploadEventUntilReceived(benchmark::State& state) {
  bench_support::NoLogging();
  UploadRounds(state);
}

// The outcome line with the full body written to the component's log file,
// logging configured from the example template as the client does it.
void BM_UploadEventUntilReceivedLogged(benchmark::State& state) {
  if (!bench_support::TemplateLogging(bench_support::Buffering::kAsShipped)) {
    state.SkipWithError("logging could not be configured");
    return;
  }
  UploadRounds(state);
  bench_support::NoLogging();
}

// The same with the template's file appender buffered (see README).
void BM_UploadEventUntilReceivedLoggedBuffered(benchmark::State& state) {
  if (!bench_support::TemplateLogging(bench_support::Buffering::kBuffered)) {
    state.SkipWithError("logging could not be configured");
    return;
  }
  UploadRounds(state);
  bench_support::NoLogging();
}

// The outcome line alone, the sample body in it, made and written on the
// benchmark's thread (the logger's own thread would write it otherwise).
void LogOutcomeLines(benchmark::State& state) {
  const std::string& body = SampleBody();
  testing_support::SetEnv("KORVEX_LOG_BACKGROUND", "0");
  comm_methodlib::runtime::Settings::Reload();
  for (auto _ : state) {
    CML_LOG_INFO("[2.0][CEventUploadMgr::uploadEvent] libcurlUploadSystemData strData = %s, bRet = %d", body.c_str(),
                 1);
  }
  state.SetItemsProcessed(state.iterations());
  testing_support::UnsetEnv("KORVEX_LOG_BACKGROUND");
  comm_methodlib::runtime::Settings::Reload();
  bench_support::NoLogging();
}

void BM_OutcomeLineLogged(benchmark::State& state) {
  if (!bench_support::TemplateLogging(bench_support::Buffering::kAsShipped)) {
    state.SkipWithError("logging could not be configured");
    return;
  }
  LogOutcomeLines(state);
}

void BM_OutcomeLineLoggedBuffered(benchmark::State& state) {
  if (!bench_support::TemplateLogging(bench_support::Buffering::kBuffered)) {
    state.SkipWithError("logging could not be configured");
    return;
  }
  LogOutcomeLines(state);
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// A bare libcurl keep-alive loop: one easy handle, the same body each time.
class BareLoop {
 public:
  BareLoop(const std::string& url, const std::string& body) : h_(curl_easy_init()) {
    headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_PROXY, "");
  }
  ~BareLoop() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(h_);
  }
  // False when a post failed.
  bool Post(int count) {
    for (int i = 0; i < count; ++i) {
      if (curl_easy_perform(h_) != CURLE_OK) return false;
    }
    return true;
  }

 private:
  CURL* h_;
  curl_slist* headers_;
};

void BM_BareLibcurlKeepAlive(benchmark::State& state) {
  BareLoop loop(Server().Url("/bare"), SampleBody());
  for (auto _ : state) {
    if (!loop.Post(kEventsPerRound)) state.SkipWithError("bare post failed");
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerRound);
}

// The bare loop on a thread of its own, where the pool's worker posts from:
// the reference for uploadEvent's throughput.
void BM_BareLibcurlKeepAliveOtherThread(benchmark::State& state) {
  BareLoop loop(Server().Url("/bare"), SampleBody());
  for (auto _ : state) {
    bool ok = true;
    std::thread worker([&] { ok = loop.Post(kEventsPerRound); });
    worker.join();
    if (!ok) state.SkipWithError("bare post failed");
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerRound);
}

// The request the bare loop makes, for the library's transport.
comm_methodlib::runtime::HttpRequest BareRequest() {
  comm_methodlib::runtime::HttpRequest req;
  req.url = Server().Url("/bare");
  req.headers.push_back("Content-Type: application/json");
  req.body = SampleBody();
  return req;
}

// A thread that stays and is woken for each round, as the pool's group
// thread is, running `round(count)` there.
class RoundThread {
 public:
  using Round = std::function<bool(int)>;
  explicit RoundThread(Round round) : m_round(std::move(round)), m_thread([this] { Serve(); }) {}
  ~RoundThread() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  // Runs one round of `count` on the thread; false when it failed.
  bool Run(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_todo = count;
    m_done = false;
    m_wake.notify_all();
    m_wake.wait(lock, [this] { return m_done; });
    return m_ok;
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_quit || m_todo > 0; });
      if (m_quit) return;
      const int count = m_todo;
      m_todo = 0;
      lock.unlock();
      const bool ok = m_round(count);
      lock.lock();
      m_ok = ok;
      m_done = true;
      m_wake.notify_all();
    }
  }

  Round m_round;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  int m_todo = 0;
  bool m_done = false;
  bool m_ok = true;
  bool m_quit = false;
  std::thread m_thread;
};

// CPU time so far on `clock` (a thread's or the process's).
double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Rounds of ours and of the bare loop (`bare(count)`), alternating within
// each iteration (which goes first alternates too), so that both see the
// same machine: where threads landed and what else ran. The counters give
// each side's pace over all its rounds, their ratio, and each side's CPU
// time of the whole process per event (the server's share included).
void PairedRounds(benchmark::State& state, const std::function<bool(int)>& ours, const std::function<bool(int)>& bare) {
  double oursSeconds = 0;
  double bareSeconds = 0;
  double oursProcess = 0;
  double bareProcess = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    for (int leg = 0; leg < 2; ++leg) {
      const bool isOurs = (leg == 0) == oursFirst;
      const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
      const auto start = std::chrono::steady_clock::now();
      const bool ok = isOurs ? ours(kEventsPerRound) : bare(kEventsPerRound);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (isOurs ? oursSeconds : bareSeconds) += seconds;
      (isOurs ? oursProcess : bareProcess) += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
      if (!ok) state.SkipWithError(isOurs ? "ours failed" : "bare post failed");
    }
    oursFirst = !oursFirst;
  }
  const double events = static_cast<double>(state.iterations()) * kEventsPerRound;
  if (oursSeconds <= 0 || bareSeconds <= 0) return;
  state.counters["ours_per_s"] = events / oursSeconds;
  state.counters["bare_per_s"] = events / bareSeconds;
  state.counters["ratio"] = bareSeconds / oursSeconds;
  state.counters["ours_process_cpu_us"] = oursProcess * 1e6 / events;
  state.counters["bare_process_cpu_us"] = bareProcess * 1e6 / events;
}

// The bare loop, posting `body`, on a thread of its own.
void PairedRounds(benchmark::State& state, const std::function<bool(int)>& ours,
                  const std::string& body = SampleBody()) {
  BareLoop loop(Server().Url("/bare"), body);
  RoundThread bare([&loop](int count) { return loop.Post(count); });
  PairedRounds(state, ours, [&bare](int count) { return bare.Run(count); });
}

// Runs `work` as a task of the upload thread's group and waits for it.
class UploadThreadTask : public comm_methodlib::CInnerTask {
 public:
  UploadThreadTask(std::function<bool()> work, std::promise<bool>& done) : m_work(std::move(work)), m_done(done) {
    m_param->name = comm_methodlib::kUploadThreadGroup;
  }
  void Exec() override { m_done.set_value(m_work()); }
  void Discard() override { m_done.set_value(false); }

 private:
  std::function<bool()> m_work;
  std::promise<bool>& m_done;
};

bool OnUploadThread(std::function<bool()> work) {
  std::promise<bool> done;
  std::future<bool> ended = done.get_future();
  Base::CSingleton<comm_methodlib::CThreadPoolStealModel>::Instance().AddTask(
      new UploadThreadTask(std::move(work), done));
  return ended.get();
}

// The bare loop on the upload thread: the two sides differ in nothing but
// their code, not even in where their thread landed. Counters: the upload
// thread's CPU time per event on either side (microseconds) and
// `cpu_ratio`, the bare loop's over ours.
void PairedRoundsOnUploadThread(benchmark::State& state, const std::function<bool(int)>& ours,
                                const std::string& body) {
  BareLoop loop(Server().Url("/bare"), body);
  clockid_t uploadClock{};
  if (!OnUploadThread([&uploadClock] { return pthread_getcpuclockid(pthread_self(), &uploadClock) == 0; })) {
    state.SkipWithError("no CPU clock for the upload thread");
    return;
  }
  double oursCpu = 0;
  double bareCpu = 0;
  const auto timed = [&uploadClock](double& total, const std::function<bool()>& leg) {
    const double start = CpuSeconds(uploadClock);
    const bool ok = leg();
    total += CpuSeconds(uploadClock) - start;
    return ok;
  };
  PairedRounds(
      state, [&](int count) { return timed(oursCpu, [&] { return ours(count); }); },
      [&](int count) {
        return timed(bareCpu, [&] { return OnUploadThread([&loop, count] { return loop.Post(count); }); });
      });
  const double events = static_cast<double>(state.iterations()) * kEventsPerRound;
  if (oursCpu <= 0 || events <= 0) return;
  state.counters["ours_cpu_us"] = oursCpu * 1e6 / events;
  state.counters["bare_cpu_us"] = bareCpu * 1e6 / events;
  state.counters["cpu_ratio"] = bareCpu / oursCpu;
}

enum class Logging { kNone, kAsShipped, kBuffered };

bool SetLogging(Logging logging) {
  switch (logging) {
    case Logging::kNone:
      bench_support::NoLogging();
      return true;
    case Logging::kAsShipped:
      return bench_support::TemplateLogging(bench_support::Buffering::kAsShipped);
    case Logging::kBuffered:
      return bench_support::TemplateLogging(bench_support::Buffering::kBuffered);
  }
  return false;
}

// uploadEvent until the server has the round.
bool UploadRound(int count, Values values) {
  const std::map<std::string, std::string>& attributes = AttributesOf(values);
  const size_t before = Server().Count("/usage");
  for (int i = 0; i < count; ++i) Mgr().uploadEvent(comm_methodlib::KEY_MAIN_VIEW, attributes);
  return Arrived("/usage", before, static_cast<size_t>(count));
}

// Upload rounds of events with `values` paired by `pairing` under `logging`,
// the bare loop posting the same bodies.
void UploadPaired(benchmark::State& state, Logging logging, Values values,
                  void (*pairing)(benchmark::State&, const std::function<bool(int)>&, const std::string&)) {
  if (!SetLogging(logging)) {
    state.SkipWithError("logging could not be configured");
    return;
  }
  pairing(
      state, [values](int count) { return UploadRound(count, values); }, SampleBody(values));
  bench_support::NoLogging();
}

void BM_UploadEventPairedWithBareLoop(benchmark::State& state, Logging logging, Values values) {
  UploadPaired(state, logging, values, PairedRounds);
}

void BM_UploadEventPairedWithBareLoopOnUploadThread(benchmark::State& state, Logging logging, Values values) {
  UploadPaired(state, logging, values, PairedRoundsOnUploadThread);
}

// The library's transport on a thread that stays, the bare loop's bodies:
// the part of the gap that is HTTP handling.
void BM_HttpClientPairedWithBareLoop(benchmark::State& state) {
  bench_support::NoLogging();
  const comm_methodlib::runtime::HttpRequest req = BareRequest();
  RoundThread transport([&req](int count) {
    for (int i = 0; i < count; ++i) {
      if (!comm_methodlib::runtime::HttpClient::Send(req).ok()) return false;
    }
    return true;
  });
  PairedRounds(state, [&transport](int count) { return transport.Run(count); });
}

// The bare loop paired with a second bare loop on a connection and thread of
// its own: identical work on both sides, so the spread of its ratio is what
// thread and connection placement alone do to the paired figures.
void BM_BareLoopPairedWithBareLoop(benchmark::State& state) {
  BareLoop other(Server().Url("/bare"), SampleBody());
  RoundThread thread([&other](int count) { return other.Post(count); });
  PairedRounds(state, [&thread](int count) { return thread.Run(count); });
}

// One exchange of the bare loop's body as a pool task of its own group:
// the transport plus the pool's hand-off, without building the event.
class SendTask : public comm_methodlib::CInnerTask {
 public:
  explicit SendTask(const comm_methodlib::runtime::HttpRequest& req) : m_req(req) { m_param->name = "bench.send"; }
  void Exec() override { comm_methodlib::runtime::HttpClient::Send(m_req); }

 private:
  const comm_methodlib::runtime::HttpRequest& m_req;
};

void BM_PoolHttpClientPairedWithBareLoop(benchmark::State& state) {
  bench_support::NoLogging();
  comm_methodlib::runtime::HttpRequest req = BareRequest();
  req.url = Server().Url("/pooled");
  comm_methodlib::CThreadPoolStealModel& pool = Base::CSingleton<comm_methodlib::CThreadPoolStealModel>::Instance();
  PairedRounds(state, [&](int count) {
    const size_t before = Server().Count("/pooled");
    for (int i = 0; i < count; ++i) pool.AddTask(new SendTask(req));
    return Arrived("/pooled", before, static_cast<size_t>(count));
  });
}

// The library's transport alone, same bodies, same thread model as the
// bare loop: shows how much of the gap is HTTP handling.
void BM_HttpClientSend(benchmark::State& state) {
  const comm_methodlib::runtime::HttpRequest req = BareRequest();
  for (auto _ : state) {
    for (int i = 0; i < kEventsPerRound; ++i) {
      if (!comm_methodlib::runtime::HttpClient::Send(req).ok()) state.SkipWithError("post failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerRound);
}

// The same exchanges from a thread of its own, as the pool's worker makes
// them: separates the cost of running on another thread from our code.
void BM_HttpClientSendOtherThread(benchmark::State& state) {
  const comm_methodlib::runtime::HttpRequest req = BareRequest();
  for (auto _ : state) {
    std::thread worker([&] {
      for (int i = 0; i < kEventsPerRound; ++i) comm_methodlib::runtime::HttpClient::Send(req);
    });
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerRound);
}

// Fewer than a group queue holds, so that nothing is discarded.
const int kCallerSideEvents = 9000;

// Fewer large events: each holds its 200 KB copy until it is sent.
const int kCallerSideLargeEvents = 500;

void CallerSide(benchmark::State& state, Values values) {
  bench_support::NoLogging();
  const std::map<std::string, std::string>& attributes = AttributesOf(values);
  const size_t before = Server().Count("/usage");
  for (auto _ : state) Mgr().uploadEvent(comm_methodlib::KEY_MAIN_VIEW, attributes);
  state.SetItemsProcessed(state.iterations());
  // Untimed: the events go out before the next benchmark starts.
  if (!Arrived("/usage", before, static_cast<size_t>(state.iterations()))) state.SkipWithError("lost uploads");
}

void BM_UploadEventCallerSide(benchmark::State& state) { CallerSide(state, Values::kSmall); }
void BM_UploadEventCallerSideLargeValues(benchmark::State& state) { CallerSide(state, Values::kLarge); }

void BM_CopyAttributeMap(benchmark::State& state) {
  const std::map<std::string, std::string>& attributes = AttributesOf(Values::kSmall);
  for (auto _ : state) {
    std::map<std::string, std::string> copy(attributes);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}

// The copies of a burst of large events kept until all are made, as the
// queue keeps them: the reference for the caller side with large values.
void BM_CopyAttributeMapKeptLargeValues(benchmark::State& state) {
  const std::map<std::string, std::string>& attributes = AttributesOf(Values::kLarge);
  std::vector<std::map<std::string, std::string>> kept;
  kept.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) kept.emplace_back(attributes);
  state.SetItemsProcessed(state.iterations());
}  // freed untimed, after the loop

// The reference for the caller side: the copy handed to another thread.
void BM_CopyAttributeMapAsioPost(benchmark::State& state) {
  const std::map<std::string, std::string> attributes = Attributes();
  boost::asio::thread_pool pool(1);
  for (auto _ : state) {
    std::map<std::string, std::string> copy(attributes);
    boost::asio::post(pool, [copy = std::move(copy)] { benchmark::DoNotOptimize(copy); });
  }
  pool.join();
  state.SetItemsProcessed(state.iterations());
}

// The caller side and its reference in alternating rounds under the same
// load: before each pair of rounds a backlog of events is queued, so that
// the upload thread and the server are busy while both sides run (on few
// cores they take the caller's CPU, and without it only our side would
// meet them). Counters: each side's caller CPU and wall time per call, and
// ours over the reference's.
void BM_UploadEventCallerSidePairedWithAsioPost(benchmark::State& state) {
  bench_support::NoLogging();
  const std::map<std::string, std::string> attributes = Attributes();
  boost::asio::thread_pool asio(1);
  const int kBacklog = 500;
  double cpu[2] = {0, 0};
  double wall[2] = {0, 0};
  bool oursFirst = true;
  for (auto _ : state) {
    state.PauseTiming();
    const size_t before = Server().Count("/usage");
    for (int i = 0; i < kBacklog; ++i) Mgr().uploadEvent(comm_methodlib::KEY_MAIN_VIEW, attributes);
    state.ResumeTiming();
    for (int leg = 0; leg < 2; ++leg) {
      const int side = (leg == 0) == oursFirst ? 0 : 1;  // 0: ours
      const double cpuStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      const auto wallStart = std::chrono::steady_clock::now();
      for (int i = 0; i < kEventsPerRound; ++i) {
        if (side == 0) {
          Mgr().uploadEvent(comm_methodlib::KEY_MAIN_VIEW, attributes);
        } else {
          std::map<std::string, std::string> copy(attributes);
          boost::asio::post(asio, [copy = std::move(copy)] { benchmark::DoNotOptimize(copy); });
        }
      }
      cpu[side] += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
      wall[side] += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    oursFirst = !oursFirst;
    state.PauseTiming();
    if (!Arrived("/usage", before, kBacklog + kEventsPerRound)) state.SkipWithError("lost uploads");
    state.ResumeTiming();
  }
  asio.join();
  const double calls = static_cast<double>(state.iterations()) * kEventsPerRound;
  if (cpu[1] <= 0 || wall[1] <= 0) return;
  state.counters["ours_cpu_ns"] = cpu[0] / calls * 1e9;
  state.counters["asio_cpu_ns"] = cpu[1] / calls * 1e9;
  state.counters["cpu_ratio"] = cpu[0] / cpu[1];
  state.counters["wall_ratio"] = wall[0] / wall[1];
}

// Cloud events go to the pool as the manager would queue them, without
// latching the manager's region to the cloud's.
void BM_CloudTokenRequestsPer1000Events(benchmark::State& state) {
  bench_support::NoLogging();
  LoopbackServer& server = Server();
  const std::map<std::string, std::string> attributes = Attributes();
  // Counted over every run of this benchmark in the process: the token is
  // fetched once and then served from the cache.
  static const size_t tokensBefore = server.Count("/token");
  static size_t events = 0;
  comm_methodlib::CThreadPoolStealModel& pool = Base::CSingleton<comm_methodlib::CThreadPoolStealModel>::Instance();
  for (auto _ : state) {
    const size_t before = server.Count("/cloud");
    for (int i = 0; i < kEventsPerRound; ++i) {
      pool.AddTask(new comm_methodlib::CEventUploadTask(Base::libcurlUtil::REGION_CLOUD, comm_methodlib::KEY_MAIN_VIEW,
                                                        attributes));
    }
    if (!Arrived("/cloud", before, kEventsPerRound)) state.SkipWithError("lost uploads");
    events += kEventsPerRound;
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerRound);
  state.counters["token_requests_per_1000_events"] =
      1000.0 * static_cast<double>(server.Count("/token") - tokensBefore) / static_cast<double>(events);
}

}  // namespace

BENCHMARK(BM_UploadEventUntilReceived)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadEventUntilReceivedLogged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadEventUntilReceivedLoggedBuffered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_UploadEventPairedWithBareLoop, no_appender, Logging::kNone, Values::kSmall)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_UploadEventPairedWithBareLoop, template, Logging::kAsShipped, Values::kSmall)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_UploadEventPairedWithBareLoop, template_buffered, Logging::kBuffered, Values::kSmall)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_UploadEventPairedWithBareLoopOnUploadThread, no_appender, Logging::kNone, Values::kSmall)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_UploadEventPairedWithBareLoopOnUploadThread, template, Logging::kAsShipped, Values::kSmall)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Two values of 100 KB: the cost of printing large bodies.
BENCHMARK_CAPTURE(BM_UploadEventPairedWithBareLoop, large_values, Logging::kNone, Values::kLarge)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_UploadEventPairedWithBareLoopOnUploadThread, large_values, Logging::kNone, Values::kLarge)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HttpClientPairedWithBareLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolHttpClientPairedWithBareLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareLoopPairedWithBareLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OutcomeLineLogged);
BENCHMARK(BM_OutcomeLineLoggedBuffered);
BENCHMARK(BM_BareLibcurlKeepAlive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareLibcurlKeepAliveOtherThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpClientSend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpClientSendOtherThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadEventCallerSide)->Iterations(kCallerSideEvents);
BENCHMARK(BM_CopyAttributeMap);
BENCHMARK(BM_UploadEventCallerSideLargeValues)->Iterations(kCallerSideLargeEvents);
BENCHMARK(BM_CopyAttributeMapKeptLargeValues)->Iterations(kCallerSideLargeEvents);
BENCHMARK(BM_CopyAttributeMapAsioPost)->Iterations(kCallerSideEvents);
BENCHMARK(BM_UploadEventCallerSidePairedWithAsioPost)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloudTokenRequestsPer1000Events)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  // Everything goes to the loopback server; no credential is real.
  LoopbackServer& server = Server();
  testing_support::SetEnv("KORVEX_USAGE_REGION", kDirectRegion);
  testing_support::SetEnv("KORVEX_USAGE_URL", server.Url("/usage"));
  testing_support::SetEnv("KORVEX_CLOUD_UPLOAD_URL", server.Url("/cloud"));
  testing_support::SetEnv("KORVEX_CLOUD_TOKEN_URL", server.Url("/token"));
  testing_support::SetEnv("KORVEX_CLOUD_APP_KEY", Base::GuidUtil::CreateGuid());
  testing_support::SetEnv("KORVEX_CLOUD_APP_SECRET", Base::GuidUtil::CreateGuid());
  testing_support::SetEnv("KORVEX_USAGE_DATASOURCE_ID", Base::GuidUtil::CreateGuid().substr(0, 16));
  comm_methodlib::runtime::Settings::Reload();
  benchmark::Initialize(&argc, argv);
  if (!bench_support::PrepareTemplateLogging() || !TakeSampleBody()) {
    std::fprintf(stderr, "eventupload_bench: setup failed\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench_support::RemoveTemplateLogging();
  return 0;
}
