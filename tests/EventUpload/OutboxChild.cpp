// A client of the shared library for the outbox's process tests:
//   OutboxChild URL COUNT HOLD_MS [RUN]
// posts COUNT events (attribute "seq" 1..COUNT, and "run" RUN when given),
// waits HOLD_MS, prints the monotonic clock in nanoseconds and returns from
// main (the library's exit then runs). The environment names the outbox and the bound.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "EventUpload/EventUploadMgr.h"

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
  std::fflush(stdout);
  return 0;
}
