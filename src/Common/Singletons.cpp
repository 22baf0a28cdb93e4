// The exported singleton instantiations. Their public headers declare them
// extern, so every module of the process shares these statics.
#include "EventUpload/EventUploadMgr.h"
#include "UserDataPath/UserDataPath.h"

template class Base::CSingleton<comm_methodlib::CUserDataPath>;
template class Base::CSingleton<comm_methodlib::CEventUploadMgr>;
