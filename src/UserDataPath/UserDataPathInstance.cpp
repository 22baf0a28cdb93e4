// The exported singleton instantiation. UserDataPath.h declares it extern, so
// every module of the process shares these statics.
#include "Common/FirstUseLocks.h"
#include "UserDataPath/UserDataPath.h"

// Instance()'s `s_instance`, exported under that static's name for clients
// built against the maker's singleton header (an owning pointer there: one
// pointer, as here). Constant-initialised: no guard of the compiler's,
// which a fork could leave held for ever.
namespace comm_methodlib {
extern COMMONMETHODLIB_API std::atomic<CUserDataPath*> g_userDataPathInstance __asm__(
    "_ZZN4Base10CSingletonIN14comm_methodlib13CUserDataPathEE8InstanceEvE10s_instance");
std::atomic<CUserDataPath*> g_userDataPathInstance{nullptr};
}  // namespace comm_methodlib

template <>
comm_methodlib::CUserDataPath& Base::CSingleton<comm_methodlib::CUserDataPath>::Instance() {
  return comm_methodlib::CreateOnce(comm_methodlib::g_userDataPathInstance, comm_methodlib::FirstUse::kUserDataPath,
                                    &Create);
}

template class Base::CSingleton<comm_methodlib::CUserDataPath>;
