// The README's client without its flush: posts one event and returns from
// main at once, leaving the event to the exit (on Windows: to the outbox).
#include "Base/Log.h"
#include "EventUpload/EventUploadMgr.h"
#include "UserDataPath/UserDataPath.h"
using namespace comm_methodlib;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  CUserDataPath& paths = Base::CSingleton<CUserDataPath>::Instance();
  if (!paths.init(argv[1], "Viewer", -1, -1)) return 1;
  Base::CSingleton<Base::details::CLog>::Instance().Configure(paths.logPropertiesPath());
  CEventUploadMgr& usage = Base::CSingleton<CEventUploadMgr>::Instance();
  if (usage.isEnablebUpLoad(false)) usage.uploadEvent(KEY_USER_LOGIN, {{"result", "ok"}});
  return 0;
}
