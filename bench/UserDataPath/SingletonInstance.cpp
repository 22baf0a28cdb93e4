// The user data singleton's accessor for the benchmark. The library
// instantiates it together with the other services' accessors; instantiating
// it here keeps it from linking the upload subsystem.
#include "UserDataPath/UserDataPath.h"

template class Base::CSingleton<comm_methodlib::CUserDataPath>;
