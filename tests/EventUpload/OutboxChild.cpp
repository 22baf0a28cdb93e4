// A client of the shared library for the outbox's process tests:
//   OutboxChild URL COUNT HOLD_MS [RUN [QUIET_MS]]
// posts COUNT events (attribute "seq" 1..COUNT, and "run" RUN when given),
// waits HOLD_MS, prints the monotonic clock in nanoseconds and returns from
// main (the library's exit then runs). With QUIET_MS it then prints, on a
// second line, how often the library's threads (those that were not there
// when main began: not this one, nor a sanitizer's) were switched to over
// the next QUIET_MS, from /proc. The environment names the
// outbox and the bound.
#include <dirent.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "EventUpload/EventUploadMgr.h"
#include "support/Platform.h"

std::set<std::string> Threads() {
  std::set<std::string> tids;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return tids;
  while (dirent* entry = ::readdir(tasks)) {
    const std::string tid = entry->d_name;
    if (tid != "." && tid != "..") tids.insert(tid);
  }
  ::closedir(tasks);
  return tids;
}

// Context switches, voluntary and not, of the threads not in `before`.
long long SwitchesOfThreadsSince(const std::set<std::string>& before) {
  long long total = 0;
  for (const std::string& tid : Threads()) {
    if (before.count(tid) != 0) continue;
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.find("ctxt_switches:") != std::string::npos) total += std::atoll(line.c_str() + line.find(':') + 1);
    }
  }
  return total;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  // A sanitizer's runtime starts its own thread at the first thread made.
  std::thread([] {}).join();
  const std::set<std::string> startThreads = Threads();
  testing_support::SetEnv("KORVEX_USAGE_URL", argv[1]);
  const int events = std::atoi(argv[2]);
  std::map<std::string, std::string> attributes;
  if (argc > 4) attributes["run"] = argv[4];
  comm_methodlib::CEventUploadMgr& mgr = Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();
  for (int i = 1; i <= events; ++i) {
    attributes["seq"] = std::to_string(i);
    mgr.uploadEvent(comm_methodlib::KEY_USER_LOGIN, attributes);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  if (argc > 5) {
    const long long before = SwitchesOfThreadsSince(startThreads);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[5])));
    std::printf("%lld\n", SwitchesOfThreadsSince(startThreads) - before);
  }
  std::fflush(stdout);
  return 0;
}
