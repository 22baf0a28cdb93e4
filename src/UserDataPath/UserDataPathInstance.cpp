// The exported singleton instantiation. UserDataPath.h declares it extern, so
// every module of the process shares these statics.
#include "Common/FirstUseLocks.h"
#include "UserDataPath/UserDataPath.h"

template <>
comm_methodlib::CUserDataPath& Base::CSingleton<comm_methodlib::CUserDataPath>::Instance() {
  // Constant-initialised: no guard of the compiler's, which a fork could
  // leave held for ever.
  static std::atomic<comm_methodlib::CUserDataPath*> s_instance{nullptr};
  return comm_methodlib::CreateOnce(s_instance, comm_methodlib::FirstUse::kUserDataPath, &Create);
}

template class Base::CSingleton<comm_methodlib::CUserDataPath>;
