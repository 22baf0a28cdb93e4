// Side by side, against one loopback server:
//   - events per second from uploadEvent until the server has them, against
//     a bare libcurl keep-alive loop posting the same bodies from one thread;
//   - token requests per 1000 cloud events while the token is valid;
//   - the caller-side cost of uploadEvent against copying the attribute map.
// Direct-path benchmarks run first: the cloud one latches the region to 7.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/HttpClient.h"
#include "Base/Settings.h"
#include "Base/StringUtil.h"
#include "EventUpload/EventUploadMgr.h"
#include "support/LoopbackServer.h"

namespace {

using comm_methodlib::CEventUploadMgr;
using testing_support::LoopbackServer;
using testing_support::Reply;
using testing_support::SeenRequest;

const int kEventsPerRound = 1000;

LoopbackServer& Server() {
  static LoopbackServer* server = [] {
    LoopbackServer* s = new LoopbackServer;
    s->Handle("/token", [](const SeenRequest&) {
      const double expire = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count() + 3600.0;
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
  return {{"action", "open"},        {"duration", "1520"}, {"page", "live_view"},
          {"result", "ok"},          {"source", "toolbar"}};
}

CEventUploadMgr& Mgr() { return Base::CSingleton<CEventUploadMgr>::Instance(); }

void BM_UploadEventUntilReceived(benchmark::State& state) {
  LoopbackServer& server = Server();
  const std::map<std::string, std::string> attributes = Attributes();
  for (auto _ : state) {
    const size_t target = server.Count("/usage") + kEventsPerRound;
    for (int i = 0; i < kEventsPerRound; ++i) Mgr().uploadEvent(comm_methodlib::KEY_MAIN_VIEW, attributes);
    if (!server.WaitFor(target, "/usage", std::chrono::seconds(120))) state.SkipWithError("lost uploads");
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerRound);
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// A body exactly as the library sends it.
std::string SampleBody() {
  LoopbackServer& server = Server();
  if (server.Count("/usage") == 0) {
    Mgr().uploadEvent(comm_methodlib::KEY_MAIN_VIEW, Attributes());
    server.WaitFor(1, "/usage");
  }
  return server.Requests("/usage").back().body;
}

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
  LoopbackServer& server = Server();
  const std::string body = SampleBody();
  BareLoop loop(server.Url("/bare"), body);
  for (auto _ : state) {
    if (!loop.Post(kEventsPerRound)) state.SkipWithError("bare post failed");
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerRound);
}

// The bare loop on a thread of its own, where the pool's worker posts from:
// shows what the thread placement alone costs.
void BM_BareLibcurlKeepAliveOtherThread(benchmark::State& state) {
  LoopbackServer& server = Server();
  const std::string body = SampleBody();
  BareLoop loop(server.Url("/bare"), body);
  for (auto _ : state) {
    bool ok = true;
    std::thread worker([&] { ok = loop.Post(kEventsPerRound); });
    worker.join();
    if (!ok) state.SkipWithError("bare post failed");
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerRound);
}

// The request the bare loop makes, for the library's transport.
Base::HttpRequest BareRequest() {
  Base::HttpRequest req;
  req.url = Server().Url("/bare");
  req.headers.push_back("Content-Type: application/json");
  req.body = SampleBody();
  return req;
}

// The library's transport alone, same bodies, same thread model as the
// bare loop: shows how much of the gap is HTTP handling.
void BM_HttpClientSend(benchmark::State& state) {
  const Base::HttpRequest req = BareRequest();
  for (auto _ : state) {
    for (int i = 0; i < kEventsPerRound; ++i) {
      if (!Base::HttpClient::Send(req).ok()) state.SkipWithError("post failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerRound);
}

// The same exchanges from a thread of its own, as the pool's worker makes
// them: separates the cost of running on another thread from our code.
void BM_HttpClientSendOtherThread(benchmark::State& state) {
  const Base::HttpRequest req = BareRequest();
  for (auto _ : state) {
    std::thread worker([&] {
      for (int i = 0; i < kEventsPerRound; ++i) Base::HttpClient::Send(req);
    });
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerRound);
}

void BM_UploadEventCallerSide(benchmark::State& state) {
  const std::map<std::string, std::string> attributes = Attributes();
  for (auto _ : state) Mgr().uploadEvent(comm_methodlib::KEY_MAIN_VIEW, attributes);
  state.SetItemsProcessed(state.iterations());
}

void BM_CopyAttributeMap(benchmark::State& state) {
  const std::map<std::string, std::string> attributes = Attributes();
  for (auto _ : state) {
    std::map<std::string, std::string> copy(attributes);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CloudTokenRequestsPer1000Events(benchmark::State& state) {
  LoopbackServer& server = Server();
  setenv("KORVEX_USAGE_REGION", "7", 1);
  Base::Settings::Reload();
  const std::map<std::string, std::string> attributes = Attributes();
  // Counted over every run of this benchmark in the process: the token is
  // fetched once and then served from the cache.
  static const size_t tokensBefore = server.Count("/token");
  static size_t events = 0;
  for (auto _ : state) {
    const size_t target = server.Count("/cloud") + kEventsPerRound;
    for (int i = 0; i < kEventsPerRound; ++i) Mgr().uploadEvent(comm_methodlib::KEY_MAIN_VIEW, attributes);
    if (!server.WaitFor(target, "/cloud", std::chrono::seconds(120))) state.SkipWithError("lost uploads");
    events += kEventsPerRound;
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerRound);
  state.counters["token_requests_per_1000_events"] =
      1000.0 * static_cast<double>(server.Count("/token") - tokensBefore) / static_cast<double>(events);
}

}  // namespace

BENCHMARK(BM_UploadEventUntilReceived)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareLibcurlKeepAlive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareLibcurlKeepAliveOtherThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpClientSend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpClientSendOtherThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadEventCallerSide)->Iterations(9000);
BENCHMARK(BM_CopyAttributeMap);
BENCHMARK(BM_CloudTokenRequestsPer1000Events)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  // Everything goes to the loopback server; no credential is real.
  LoopbackServer& server = Server();
  setenv("KORVEX_USAGE_URL", server.Url("/usage").c_str(), 1);
  setenv("KORVEX_CLOUD_UPLOAD_URL", server.Url("/cloud").c_str(), 1);
  setenv("KORVEX_CLOUD_TOKEN_URL", server.Url("/token").c_str(), 1);
  setenv("KORVEX_CLOUD_APP_KEY", Base::GuidUtil::CreateGuid().c_str(), 1);
  setenv("KORVEX_CLOUD_APP_SECRET", Base::GuidUtil::CreateGuid().c_str(), 1);
  setenv("KORVEX_USAGE_DATASOURCE_ID", Base::GuidUtil::CreateGuid().substr(0, 16).c_str(), 1);
  unsetenv("KORVEX_USAGE_REGION");
  Base::Settings::Reload();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
