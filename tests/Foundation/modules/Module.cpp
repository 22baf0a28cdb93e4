// A client module: built twice (MODULE_NAME a and b) with hidden visibility,
// each answering the address of the singletons it reaches.
#include "EventUpload/EventUploadMgr.h"
#include "UserDataPath/UserDataPath.h"

#define CML_CAT2(a, b) a##b
#define CML_CAT(a, b) CML_CAT2(a, b)

extern "C" __attribute__((visibility("default"))) void* CML_CAT(user_data_path_of_, MODULE_NAME)() {
  return &Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
}
