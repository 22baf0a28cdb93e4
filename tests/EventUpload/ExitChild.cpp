// Posts many events to the server named on the command line and returns
// from main at once: the library must let the process end within the
// shutdown bound although the server answers slowly. With a third argument,
// a log4cxx properties file, logging is configured once the manager (and
// so the pool) has started, before the events are posted.
#include <cstdlib>
#include <map>
#include <string>

#include "Base/Log.h"
#include "EventUpload/EventUploadMgr.h"
#include "support/Platform.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  testing_support::SetEnv("KORVEX_USAGE_URL", argv[1]);
  const int events = std::atoi(argv[2]);
  comm_methodlib::CEventUploadMgr& mgr = Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();
  if (argc > 3 && !Base::CSingleton<Base::details::CLog>::Instance().Configure(argv[3])) return 3;
  for (int i = 0; i < events; ++i) {
    mgr.uploadEvent(comm_methodlib::KEY_STABILITY_INFORMATION, {{"i", std::to_string(i)}});
  }
  return 0;
}
