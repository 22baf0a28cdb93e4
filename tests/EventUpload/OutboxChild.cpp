// A client of the shared library for the outbox's process tests:
//   OutboxChild URL COUNT HOLD_MS
// posts COUNT events (attribute "seq" 1..COUNT), waits HOLD_MS, prints the
// monotonic clock in nanoseconds and returns from main (the library's exit
// then runs). The environment names the outbox and the bound.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "EventUpload/EventUploadMgr.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  setenv("KORVEX_USAGE_URL", argv[1], 1);
  const int events = std::atoi(argv[2]);
  comm_methodlib::CEventUploadMgr& mgr = Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();
  for (int i = 1; i <= events; ++i) mgr.uploadEvent(comm_methodlib::KEY_USER_LOGIN, {{"seq", std::to_string(i)}});
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
  return 0;
}
