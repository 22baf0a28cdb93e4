#include <chrono>

#include "Base/Log.h"
#include "EventUpload/EventUploadMgr.h"
#include "UserDataPath/UserDataPath.h"
using namespace comm_methodlib;

int main(int argc, char** argv) {
  const char* appDir = argc > 1 ? argv[1] : "/opt/korvex/Client/";  // holds maintain/
  CUserDataPath& paths = Base::CSingleton<CUserDataPath>::Instance();
  if (!paths.init(appDir, "Viewer", -1, -1)) return 1;  // -1: read the setup file
  Base::CSingleton<Base::details::CLog>::Instance().Configure(paths.logPropertiesPath());
  CEventUploadMgr& usage = Base::CSingleton<CEventUploadMgr>::Instance();
  if (usage.isEnablebUpLoad(false)) usage.uploadEvent(KEY_USER_LOGIN, {{"result", "ok"}});
  // Delivers what is queued. Without it, Linux still sends within
  // KORVEX_SHUTDOWN_TIMEOUT_MS at exit; Windows ends the upload thread first,
  // and what is left waits in the outbox for the client's next start.
  usage.flush(std::chrono::seconds(5));
  return 0;
}
