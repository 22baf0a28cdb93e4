// The exported singleton instantiation. EventUploadMgr.h declares it extern,
// so every module of the process shares these statics.
#include "EventUpload/EventUploadMgr.h"

template class Base::CSingleton<comm_methodlib::CEventUploadMgr>;
