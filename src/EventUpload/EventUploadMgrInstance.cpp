// The exported singleton instantiation. EventUploadMgr.h declares it extern,
// so every module of the process shares these statics.
#include "Base/Log.h"
#include "Common/FirstUseLocks.h"
#include "EventUpload/EventUploadMgr.h"
#include "Runtime/HttpClient.h"

template <>
comm_methodlib::CEventUploadMgr& Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance() {
  // Constant-initialised: no guard of the compiler's, which a fork could
  // leave held for ever. The constructor takes the pool's lock inside.
  static std::atomic<comm_methodlib::CEventUploadMgr*> s_instance{nullptr};
  comm_methodlib::CEventUploadMgr* made = s_instance.load(std::memory_order_acquire);
  if (made != nullptr) return *made;
  // libcurl's global set-up and the logger, before the pool's threads exist
  // and before the communication layer is asked: a fork while another
  // thread is inside either leaves the child stuck on its lock. Made here,
  // outside the manager's first-use lock: the set-up takes a lock a fork
  // handler takes, which no first use may wait for. Later calls return at
  // once, and other modules find libcurl set up.
  comm_methodlib::runtime::HttpClient::Prepare();
  (void)Base::CSingleton<Base::details::CLog>::Instance();
  return comm_methodlib::CreateOnce(s_instance, comm_methodlib::FirstUse::kUploadMgr, &Create);
}

template class Base::CSingleton<comm_methodlib::CEventUploadMgr>;
