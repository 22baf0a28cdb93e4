#include "UserDataPath/UserDataPath.h"

namespace comm_methodlib {

CUserDataPath::CUserDataPath() {}

CUserDataPath::~CUserDataPath() {}

}  // namespace comm_methodlib
