/*
 * Exits with 0 only if two calls to the singleton accessor yield the same CUserDataPath object,
 * after printing one enum value as an integer.
 */
#include <cstdio>

#include "EventUpload/EventUploadMgr.h"
#include "UserDataPath/UserDataPath.h"

int main() {
  comm_methodlib::CUserDataPath& a = Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
  comm_methodlib::CUserDataPath& b = Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
  comm_methodlib::enumKeyType key = comm_methodlib::KEY_MAIN_VIEW;
  std::printf("consumer ok %d\n", static_cast<int>(key));
  return &a == &b ? 0 : 1;
}
