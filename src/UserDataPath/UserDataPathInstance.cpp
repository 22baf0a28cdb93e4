// The exported singleton instantiation. UserDataPath.h declares it extern, so
// every module of the process shares these statics.
#include "UserDataPath/UserDataPath.h"

template class Base::CSingleton<comm_methodlib::CUserDataPath>;
