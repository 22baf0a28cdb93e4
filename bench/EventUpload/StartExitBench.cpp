// What a short-lived client pays for the library: whole processes that link
// it and exit, each step against a trivial process linking the same
// libraries ("none": main returns at once):
//   init      CUserDataPath init of an application directory made from the
//             example's maintain/ files (its data tree exists after the
//             first run, as on a client's second start);
//   manager   init, then the upload manager;
//   post      init, the manager and one event to a loopback collector,
//             delivered while the process exits;
//   post_vs_curl  the post step against a process that makes the same one
//             POST with a bare libcurl handle and nothing else: the body
//             and headers the collector saw from the library's first
//             process, to the same collector, from the same program (so
//             linking the same libraries). What the library adds beyond
//             what any program that posts pays (libcurl's and OpenSSL's
//             set-up, about a millisecond, is on both sides).
// Each iteration runs a round of the step and a round of the reference
// process, alternating which goes first, so both see the same machine; the
// `ratio` counter is the step's wall time per process over the reference's;
// `cpu_ratio` compares their CPU time (user and system, all threads), which
// the machine's load moves less.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"
#include "support/Platform.h"
#include "support/TempDir.h"

namespace {

const int kProcessesPerRound = 20;

testing_support::LoopbackServer& Server() {
  static testing_support::LoopbackServer* server = new testing_support::LoopbackServer();
  return *server;
}

const std::string& AppDir() {
  static testing_support::TempDir* dir = new testing_support::TempDir();
  static const std::string app = [] {
    const std::string path = dir->path() + "Korvex/Client/";
    testing_support::MakeDirs(path + "maintain");
    for (const char* name : {"Setup.xml.benchmark", "log4cxx.properties.benchmark"}) {
      testing_support::WriteFile(path + "maintain/" + name,
                                 testing_support::ReadFile(std::string(CML_EXAMPLE_MAINTAIN) + name));
    }
    return path;
  }();
  return app;
}

// What the bare post sends after the step's mode: the body and the headers
// (other than those libcurl makes itself) of the last request the
// collector saw, as arguments of the child.
std::vector<std::string>& BarePostArgs() {
  static std::vector<std::string>* args = new std::vector<std::string>();
  return *args;
}

void CopyLastRequest() {
  const std::vector<testing_support::SeenRequest> seen = Server().Requests("/usage");
  if (seen.empty()) return;
  BarePostArgs() = {seen.back().body};
  for (const auto& [name, value] : seen.back().headers) {
    if (name != "host" && name != "accept" && name != "content-length") BarePostArgs().push_back(name + ": " + value);
  }
}

// Runs the child in `mode` `count` times, one after the other, adding the
// CPU time they used to `*cpuSeconds`; false when one did not exit 0.
bool RunChildren(const char* mode, int count, double* cpuSeconds = nullptr) {
  std::vector<std::string> argv = {CML_STARTEXIT_CHILD, mode, AppDir()};
  if (std::string(mode) == "curl") argv.insert(argv.end(), BarePostArgs().begin(), BarePostArgs().end());
  for (int i = 0; i < count; ++i) {
    testing_support::Child child;
    if (!child.Start(argv)) return false;
    child.Wait();
    if (cpuSeconds != nullptr) *cpuSeconds += child.cpuSeconds();
    if (!child.Exited() || child.exitCode() != 0) return false;
  }
  return true;
}

void BM_StartExitAgainst(benchmark::State& state, const char* mode, const char* reference) {
  // The data tree and the outbox exist from here on, as after a first start.
  // The bare post copies what the step's process sent.
  if (!RunChildren(mode, 1) || (CopyLastRequest(), !RunChildren(reference, 1))) {
    state.SkipWithError("a child failed");
    return;
  }
  const size_t before = Server().Count("/usage");
  double seconds[2] = {0, 0};  // 0: the step, 1: the reference process
  double cpu[2] = {0, 0};
  bool stepFirst = true;
  for (auto _ : state) {
    for (int leg = 0; leg < 2; ++leg) {
      const int side = (leg == 0) == stepFirst ? 0 : 1;
      const auto start = std::chrono::steady_clock::now();
      if (!RunChildren(side == 0 ? mode : reference, kProcessesPerRound, &cpu[side])) {
        state.SkipWithError("a child failed");
      }
      seconds[side] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    stepFirst = !stepFirst;
  }
  const double processes = static_cast<double>(state.iterations()) * kProcessesPerRound;
  if (seconds[1] <= 0) return;
  state.counters["step_ms"] = seconds[0] * 1e3 / processes;
  state.counters["reference_ms"] = seconds[1] * 1e3 / processes;
  state.counters["ratio"] = seconds[0] / seconds[1];
  state.counters["step_cpu_ms"] = cpu[0] * 1e3 / processes;
  state.counters["reference_cpu_ms"] = cpu[1] * 1e3 / processes;
  if (cpu[1] > 0) state.counters["cpu_ratio"] = cpu[0] / cpu[1];
  if (std::string(mode) == "post" && std::string(reference) == "none") {
    state.counters["delivered_per_process"] = static_cast<double>(Server().Count("/usage") - before) / processes;
  }
}

void BM_StartExit(benchmark::State& state, const char* mode) { BM_StartExitAgainst(state, mode, "none"); }

BENCHMARK_CAPTURE(BM_StartExit, init, "init")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StartExit, manager, "manager")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StartExit, post, "post")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StartExitAgainst, post_vs_curl, "post", "curl")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Events go to the loopback server only; the platform is never asked.
  testing_support::SetEnv("KORVEX_USAGE_URL", Server().Url("/usage"));
  testing_support::SetEnv("KORVEX_USAGE_REGION", "1");
  testing_support::UnsetEnv("KORVEX_PLATFORM_URL");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
