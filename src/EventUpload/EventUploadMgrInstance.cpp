// The exported singleton instantiation. EventUploadMgr.h declares it extern,
// so every module of the process shares these statics.
#include "Common/FirstUseLocks.h"
#include "EventUpload/EventUploadMgr.h"

template <>
comm_methodlib::CEventUploadMgr& Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance() {
  // Constant-initialised: no guard of the compiler's, which a fork could
  // leave held for ever. The constructor takes the pool's lock inside.
  static std::atomic<comm_methodlib::CEventUploadMgr*> s_instance{nullptr};
  return comm_methodlib::CreateOnce(s_instance, comm_methodlib::FirstUse::kUploadMgr, &Create);
}

template class Base::CSingleton<comm_methodlib::CEventUploadMgr>;
