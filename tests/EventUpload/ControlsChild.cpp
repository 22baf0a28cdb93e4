// A client of the shared library for the upload-control tests:
//   ControlsChild URL RUN STEP...
// with steps run in order, each printing one line where it says:
//   give | revoke | unknown   setConsent
//   pause | resume            pauseUpload / resumeUpload ("resume <monotonic ns>")
//   post:N[:BYTES]            N events: "seq" counting on from 1, "run" RUN (and
//                             "z", BYTES long, when given)
//   flush:MS                  "flush <0|1> <elapsed ms>"
//   sleep:MS
//   die                       ends at once, as a crash would: no exit of the library's
//   stats                     "stats name=value ..." from deliveryStats()
//   log:PROPERTIES            configures logging from a log4cxx properties file
//   init:APP_DIR              CUserDataPath::init for component Viewer, version and
//                             product type 0 ("init <0|1>")
//   threads:MS                "threads N": the most threads seen over MS ms (one
//                             started a moment later counts) that were made
//                             since main began, Instance()'s included (a
//                             sanitizer's not)
// then returns from main (the library's exit runs). The environment names
// the outbox and the settings.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "Base/Log.h"
#include "EventUpload/EventUploadMgr.h"
#include "UserDataPath/UserDataPath.h"
#include "support/Platform.h"

namespace {

using testing_support::MonotonicNs;
using testing_support::ThreadCount;

unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string run = argv[2];
  testing_support::SetEnv("KORVEX_USAGE_URL", argv[1]);
  // A sanitizer's runtime starts its own thread at the first thread made.
  std::thread([] {}).join();
  const int startThreads = ThreadCount();
  using comm_methodlib::Consent;
  comm_methodlib::CEventUploadMgr& mgr = Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();
  int seq = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string step = argv[i];
    const size_t colon = step.find(':');
    const std::string name = step.substr(0, colon);
    const int arg = colon == std::string::npos ? 0 : std::atoi(step.c_str() + colon + 1);
    if (name == "give") {
      mgr.setConsent(Consent::Given);
    } else if (name == "revoke") {
      mgr.setConsent(Consent::Revoked);
    } else if (name == "unknown") {
      mgr.setConsent(Consent::Unknown);
    } else if (name == "pause") {
      mgr.pauseUpload();
    } else if (name == "resume") {
      std::printf("resume %lld\n", MonotonicNs());
      std::fflush(stdout);
      mgr.resumeUpload();
    } else if (name == "post") {
      const size_t second = step.find(':', colon + 1);
      const std::string pad(second == std::string::npos ? 0 : std::strtoul(step.c_str() + second + 1, nullptr, 10),
                            'x');
      for (int n = 0; n < arg; ++n) {
        if (pad.empty()) {
          mgr.uploadEvent(comm_methodlib::KEY_USER_LOGIN, {{"run", run}, {"seq", std::to_string(++seq)}});
        } else {
          mgr.uploadEvent(comm_methodlib::KEY_USER_LOGIN, {{"run", run}, {"seq", std::to_string(++seq)}, {"z", pad}});
        }
      }
    } else if (name == "flush") {
      const auto start = std::chrono::steady_clock::now();
      const bool done = mgr.flush(std::chrono::milliseconds(arg));
      const long long ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      std::printf("flush %d %lld\n", done ? 1 : 0, ms);
    } else if (name == "die") {
      std::fflush(stdout);
      testing_support::EndAtOnce(9);
    } else if (name == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(arg));
    } else if (name == "log") {
      if (!Base::CSingleton<Base::details::CLog>::Instance().Configure(step.substr(colon + 1))) return 3;
    } else if (name == "init") {
      comm_methodlib::CUserDataPath& paths = Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
      std::printf("init %d\n", paths.init(step.substr(colon + 1), "Viewer", 0, 0) ? 1 : 0);
    } else if (name == "threads") {
      int most = ThreadCount();
      for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(arg);
           std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        most = std::max(most, ThreadCount());
      }
      std::printf("threads %d\n", most - startThreads);
    } else if (name == "stats") {
      const comm_methodlib::DeliveryStats s = mgr.deliveryStats();
      std::printf(
          "stats accepted=%llu delivered=%llu refused=%llu kept=%llu dropped=%llu consent=%llu "
          "queueFull=%llu outboxFull=%llu unsent=%llu attempts=%llu purged=%llu keptDelivered=%llu "
          "keptRefused=%llu expired=%llu evicted=%llu rows=%lld\n",
          U(s.accepted), U(s.delivered), U(s.refused), U(s.kept), U(s.dropped.total()), U(s.dropped.consent),
          U(s.dropped.queueFull), U(s.dropped.outboxFull), U(s.dropped.unsent), U(s.attempts), U(s.keptRows.purged),
          U(s.keptRows.delivered), U(s.keptRows.refused), U(s.keptRows.expired), U(s.keptRows.evicted),
          static_cast<long long>(s.outboxRows));
    } else {
      std::fprintf(stderr, "unknown step %s\n", step.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
