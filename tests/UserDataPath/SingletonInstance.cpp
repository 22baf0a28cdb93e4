// The user data singleton's accessor for the test binaries. The library
// instantiates it together with the other services' accessors; instantiating
// it here keeps these tests from linking the upload subsystem.
#include "UserDataPath/UserDataPath.h"

template class Base::CSingleton<comm_methodlib::CUserDataPath>;
