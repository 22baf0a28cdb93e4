// A client of the shared library for the outbox's process tests:
//   OutboxChild URL COUNT HOLD_MS [RUN [QUIET_MS]]
// posts COUNT events (attribute "seq" 1..COUNT, and "run" RUN when given),
// waits HOLD_MS, prints the monotonic clock in nanoseconds and returns from
// main (the library's exit then runs). With QUIET_MS it then prints, on a
// second line, how often the library's threads (all but this one) were
// switched to over the next QUIET_MS, from /proc. The environment names the
// outbox and the bound.
#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "EventUpload/EventUploadMgr.h"

// Context switches, voluntary and not, of every thread but the caller.
long long OtherThreadsSwitches() {
  const std::string self = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
  long long total = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (dirent* entry = ::readdir(tasks)) {
    const std::string tid = entry->d_name;
    if (tid == "." || tid == ".." || tid == self) continue;
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.find("ctxt_switches:") != std::string::npos) total += std::atoll(line.c_str() + line.find(':') + 1);
    }
  }
  ::closedir(tasks);
  return total;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  setenv("KORVEX_USAGE_URL", argv[1], 1);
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
    const long long before = OtherThreadsSwitches();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[5])));
    std::printf("%lld\n", OtherThreadsSwitches() - before);
  }
  std::fflush(stdout);
  return 0;
}
