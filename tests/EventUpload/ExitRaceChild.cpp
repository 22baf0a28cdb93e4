// A client whose threads keep calling into the library while main returns:
// 20 threads post events, ask whether upload is enabled and read paths in a
// loop; main returns once every thread is inside its loop. The process must
// still exit 0.
//
//   eventupload_exit_race_child <upload url> <platform url> <app dir> <log properties>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "Base/Log.h"
#include "EventUpload/EventUploadMgr.h"
#include "UserDataPath/UserDataPath.h"
#include "support/Platform.h"

namespace {

using comm_methodlib::CEventUploadMgr;
using comm_methodlib::CUserDataPath;

const int kThreads = 20;
// Trivially destructible: the callers still read it during exit.
std::atomic<int> g_started{0};

// Goes through the accessors on every call, as a client does, so that a
// call during exit reaches the singletons as they are then.
void Call(int which, int i) {
  switch (which % 3) {
    case 0:
      Base::CSingleton<CEventUploadMgr>::Instance().uploadEvent(comm_methodlib::KEY_USER_LOGIN,
                                                                {{"i", std::to_string(i)}});
      break;
    case 1:
      Base::CSingleton<CEventUploadMgr>::Instance().isEnablebUpLoad(false);
      break;
    default: {
      CUserDataPath& paths = Base::CSingleton<CUserDataPath>::Instance();
      const std::string all =
          paths.dumpPath() + paths.logPath() + paths.componentPath() + paths.logPropertiesPath() + paths.rootPath();
      if (all.empty()) std::abort();  // init set them; they never go empty
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  testing_support::SetEnv("KORVEX_USAGE_URL", argv[1]);
  testing_support::SetEnv("KORVEX_PLATFORM_URL", argv[2]);
  // The race is about teardown; writing thousands of refused events to the
  // outbox at exit (its own tests cover that) would only stretch each run.
  testing_support::SetEnv("KORVEX_USAGE_SPOOL", "off");
  if (!Base::CSingleton<CUserDataPath>::Instance().init(argv[3], "Race", 0, 0)) return 3;
  if (!Base::CSingleton<Base::details::CLog>::Instance().Configure(argv[4])) return 4;
  Base::CSingleton<CEventUploadMgr>::Instance();

  for (int t = 0; t < kThreads; ++t) {
    std::thread([t] {
      for (int i = 0;; ++i) {
        Call(t, i);
        if (i == 0) ++g_started;
      }
    }).detach();
  }
  while (g_started.load() < kThreads) std::this_thread::yield();
  return 0;
}
