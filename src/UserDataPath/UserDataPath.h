#ifndef USERDATAPATH_USERDATAPATH_H_
#define USERDATAPATH_USERDATAPATH_H_

#include <string>

#include "Base/Singleton.h"
#include "Common/Export.h"

namespace comm_methodlib {

// Where the client keeps its per-user data. Reached only through
// Base::CSingleton<CUserDataPath>::Instance().
class COMMONMETHODLIB_API CUserDataPath : public Base::CSingleton<CUserDataPath> {
 public:
  ~CUserDataPath();

 private:
  friend class Base::CSingleton<CUserDataPath>;
  CUserDataPath();
};

}  // namespace comm_methodlib

extern template class Base::CSingleton<comm_methodlib::CUserDataPath>;

#endif  // USERDATAPATH_USERDATAPATH_H_
