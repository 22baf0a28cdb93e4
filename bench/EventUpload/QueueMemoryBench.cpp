// Peak resident memory while clients post far faster than the collector
// takes events, beside the idle process it starts from:
//   - 8 threads x 1M events to a dead collector (a socket that never answers),
//     after `init` of an application directory made from examples/maintain,
//     as a client runs: the outbox is on and keeps what the full queue refuses;
//   - 1M events from one thread to a collector answering after 1 s.
// Each case runs in a child process of its own (fork before the library is
// used), so that one case's peak does not hide another's.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "EventUpload/EventUploadMgr.h"
#include "UserDataPath/UserDataPath.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace {

using comm_methodlib::CEventUploadMgr;

// A "VmRSS" or "VmHWM" figure of this process, in KiB.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::atol(line.c_str() + n + 1);
    }
  }
  return -1;
}

struct Figures {
  long idleKiB;
  long peakKiB;
};

// An application directory below `root` with the example's maintain/
// files; its data root is `root` + "UserData/". Returns the directory.
std::string MakeAppDir(const std::string& root) {
  const std::string app = root + "Korvex/Client/";
  testing_support::MakeDirs(app + "maintain");
  for (const char* name : {"Setup.xml.benchmark", "log4cxx.properties.benchmark"}) {
    testing_support::WriteFile(app + "maintain/" + name,
                               testing_support::ReadFile(std::string(CML_EXAMPLE_MAINTAIN) + name));
  }
  return app;
}

// Child: `init` of `appDir` unless it is empty, the library, `threads`
// posters of `events` each, then the figures down `fd`. Leaves with _exit:
// the exit path is not what is measured.
[[noreturn]] void Post(const std::string& url, const std::string& appDir, int threads, int events, int fd) {
  setenv("KORVEX_USAGE_URL", url.c_str(), 1);
  if (!appDir.empty() && !Base::CSingleton<comm_methodlib::CUserDataPath>::Instance().init(appDir, "Viewer", -1, -1)) {
    _exit(1);
  }
  CEventUploadMgr& mgr = Base::CSingleton<CEventUploadMgr>::Instance();
  mgr.uploadEvent(comm_methodlib::KEY_USER_LOGIN, {{"warm", "up"}});
  std::thread([] {}).join();
  Figures f{StatusKiB("VmRSS"), 0};
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&mgr, events] {
      for (int i = 0; i < events; ++i) {
        mgr.uploadEvent(comm_methodlib::KEY_STABILITY_INFORMATION,
                        {{"page", "live_view"}, {"result", "ok"}, {"i", std::to_string(i)}});
      }
    });
  }
  for (std::thread& t : posters) t.join();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // let the queues settle
  f.peakKiB = StatusKiB("VmHWM");
  ssize_t ignored = write(fd, &f, sizeof(f));
  (void)ignored;
  _exit(0);
}

// With `initFirst`, each child runs `init` on an application directory of
// its own first.
void RunCase(benchmark::State& state, const std::string& url, int threads, int events, bool initFirst) {
  for (auto _ : state) {
    testing_support::TempDir dir;
    const std::string appDir = initFirst ? MakeAppDir(dir.path()) : std::string();
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      Post(url, appDir, threads, events, fds[1]);
    }
    close(fds[1]);
    Figures f{-1, -1};
    const ssize_t got = read(fds[0], &f, sizeof(f));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof(f))) {
      state.SkipWithError("the child gave no figures");
      return;
    }
    state.counters["idle_MB"] = static_cast<double>(f.idleKiB) / 1024.0;
    state.counters["peak_MB"] = static_cast<double>(f.peakKiB) / 1024.0;
    state.counters["above_idle_MB"] = static_cast<double>(f.peakKiB - f.idleKiB) / 1024.0;
  }
}

void BM_DeadCollector8x1M(benchmark::State& state) {
  // Listens but never accepts: connections wait in the backlog unanswered.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(s, 1) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    state.SkipWithError("no listening socket");
    return;
  }
  RunCase(state, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/usage", 8,
          static_cast<int>(state.range(0)), true);
  close(s);
}

void BM_OneSecondCollector1M(benchmark::State& state) {
  testing_support::LoopbackServer server;
  testing_support::Reply slow;
  slow.delayMs = 1000;
  server.Script("/usage", {slow});
  RunCase(state, server.Url("/usage"), 1, static_cast<int>(state.range(0)), false);
  server.Stop();
}

BENCHMARK(BM_DeadCollector8x1M)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneSecondCollector1M)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
