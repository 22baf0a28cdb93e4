// A client of the shared library that does one step more per mode and exits:
//   startexit_child MODE APP_DIR
// MODE: "none" (links the libraries, calls nothing), "init" (CUserDataPath
// init of APP_DIR), "manager" (init, then the upload manager), "post" (init,
// the manager and one event, delivered while the process exits).
// Exits 0, or 1 when init fails and 2 on a bad mode.
#include <cstring>

#include "EventUpload/EventUploadMgr.h"
#include "UserDataPath/UserDataPath.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* mode = argv[1];
  if (std::strcmp(mode, "none") == 0) return 0;
  if (!Base::CSingleton<comm_methodlib::CUserDataPath>::Instance().init(argv[2], "Viewer", -1, -1)) return 1;
  if (std::strcmp(mode, "init") == 0) return 0;
  comm_methodlib::CEventUploadMgr& mgr = Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();
  if (std::strcmp(mode, "manager") == 0) return 0;
  if (std::strcmp(mode, "post") != 0) return 2;
  mgr.uploadEvent(comm_methodlib::KEY_USER_LOGIN, {{"result", "ok"}});
  return 0;
}
