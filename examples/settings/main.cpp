// Settings in code rather than in the environment, and the loaded
// library's version.
//   settings APP_DIR COLLECTOR_URL
#include <chrono>
#include <cstdio>
#include <string>

#include "Base/Log.h"
#include "Common/LibraryOptions.h"
#include "CommonMethodLib/Version.h"
#include "EventUpload/EventUploadMgr.h"
#include "UserDataPath/UserDataPath.h"
using namespace comm_methodlib;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::printf("CommonMethodLib %s loaded, built against %s\n", libraryVersion(), CML_VERSION_STRING);

  // Before the first use of either service. A value set here wins over the
  // KORVEX_* variable of the same name; unset() goes back to the variable.
  const std::string collector = argv[2];
  bool ok = CLibraryOptions::set("KORVEX_USAGE_URL", collector + "/usage");
  ok = CLibraryOptions::set("KORVEX_USAGE_TIMEOUT_MS", "5000") && ok;
  ok = CLibraryOptions::set("KORVEX_SHUTDOWN_TIMEOUT_MS", "3000") && ok;
  // The maker's modules read their own settings: this one is refused.
  if (CLibraryOptions::set("KORVEX_USAGE_REGION", "7")) ok = false;
  std::printf("upload URL %s, attempt timeout %s ms\n", CLibraryOptions::get("KORVEX_USAGE_URL").c_str(),
              CLibraryOptions::get("KORVEX_USAGE_TIMEOUT_MS").c_str());
  if (!ok) return 1;

  CUserDataPath& paths = Base::CSingleton<CUserDataPath>::Instance();
  if (!paths.init(argv[1], "Viewer", -1, -1)) return 1;
  Base::CSingleton<Base::details::CLog>::Instance().Configure(paths.logPropertiesPath());
  CEventUploadMgr& usage = Base::CSingleton<CEventUploadMgr>::Instance();
  usage.uploadEvent(KEY_USER_LOGIN, {{"result", "ok"}});
  return usage.flush(std::chrono::seconds(20)) ? 0 : 1;
}
