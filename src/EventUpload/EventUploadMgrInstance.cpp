// The exported singleton instantiation. EventUploadMgr.h declares it extern,
// so every module of the process shares these statics.
#include "Base/Log.h"
#include "Common/FirstUseLocks.h"
#include "EventUpload/EventUploadMgr.h"
#include "Runtime/HttpClient.h"

// Instance()'s `s_instance`, exported under that static's name for clients
// built against the maker's singleton header (an owning pointer there: one
// pointer, as here). Constant-initialised: no guard of the compiler's,
// which a fork could leave held for ever.
namespace comm_methodlib {
extern COMMONMETHODLIB_API std::atomic<CEventUploadMgr*> g_eventUploadMgrInstance __asm__(
    "_ZZN4Base10CSingletonIN14comm_methodlib15CEventUploadMgrEE8InstanceEvE10s_instance");
std::atomic<CEventUploadMgr*> g_eventUploadMgrInstance{nullptr};
}  // namespace comm_methodlib

template <>
comm_methodlib::CEventUploadMgr& Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance() {
  comm_methodlib::CEventUploadMgr* made = comm_methodlib::g_eventUploadMgrInstance.load(std::memory_order_acquire);
  if (made != nullptr) return *made;
  // libcurl's global set-up and the logger, before the pool's threads exist
  // and before the communication layer is asked: a fork while another
  // thread is inside either leaves the child stuck on its lock. Made here,
  // outside the manager's first-use lock: the set-up takes a lock a fork
  // handler takes, which no first use may wait for. Later calls return at
  // once, and other modules find libcurl set up.
  comm_methodlib::runtime::HttpClient::Prepare();
  (void)Base::CSingleton<Base::details::CLog>::Instance();
  return comm_methodlib::CreateOnce(comm_methodlib::g_eventUploadMgrInstance, comm_methodlib::FirstUse::kUploadMgr,
                                    &Create);
}

template class Base::CSingleton<comm_methodlib::CEventUploadMgr>;
