/*
 * A minimal client run: paths first, then logging, then one login event if uploading is enabled.
 */
#include "Base/Log.h"
#include "EventUpload/EventUploadMgr.h"
#include "UserDataPath/UserDataPath.h"
using namespace comm_methodlib;

int main(int argc, char** argv) {
  const char* appDir = argc > 1 ? argv[1] : "/opt/korvex/Client/";  // holds maintain/
  CUserDataPath& paths = Base::CSingleton<CUserDataPath>::Instance();
  if (!paths.init(appDir, "Viewer", -1, -1)) return 1;  // -1: read the setup file
  // Must follow init, which settles the paths and writes this properties file; a failed init
  // therefore exits with 1 before logging is configured.
  Base::CSingleton<Base::details::CLog>::Instance().Configure(paths.logPropertiesPath());
  CEventUploadMgr& usage = Base::CSingleton<CEventUploadMgr>::Instance();
  if (usage.isEnablebUpLoad(false)) usage.uploadEvent(KEY_USER_LOGIN, {{"result", "ok"}});
  return 0;  // queued uploads still go out within KORVEX_SHUTDOWN_TIMEOUT_MS
}
