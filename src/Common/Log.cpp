#include "Common/Log.h"

#include <log4cxx/logger.h>

namespace comm_methodlib {

bool InfoLogWritten() {
  const log4cxx::LoggerPtr logger = Base::CSingleton<Base::details::CLog>::Instance().logger();
  if (!logger || !logger->isInfoEnabled()) return false;
  for (log4cxx::LoggerPtr l = logger; l; l = l->getParent()) {
    if (!l->getAllAppenders().empty()) return true;
    if (!l->getAdditivity()) break;
  }
  return false;
}

}  // namespace comm_methodlib
