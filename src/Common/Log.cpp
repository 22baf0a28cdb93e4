#include "Common/Log.h"

#include "Base/Log.h"

namespace comm_methodlib {

bool InfoLogWritten() { return Base::CSingleton<Base::details::CLog>::Instance().InfoWritten(); }

}  // namespace comm_methodlib
