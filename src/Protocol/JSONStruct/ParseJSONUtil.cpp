#include "Protocol/JSONStruct/ParseJSONUtil.h"

#include <log4cxx/spi/location/locationinfo.h>

#include "Base/Log.h"
#include "Base/StringUtil.h"

namespace protocol {
namespace parse_detail {

cJSON* ParseLogged(const std::string& text, const log4cxx::spi::LocationInfo& location) {
  // Same parse as cJSON_Parse, but the error position comes back through the
  // out-parameter instead of cJSON's process-wide error pointer, so a parse
  // failing on another thread cannot change what is logged here.
  const char* stop = nullptr;
  cJSON* root = cJSON_ParseWithOpts(text.c_str(), &stop, false);
  if (root != nullptr) return root;
  const char* rest = stop != nullptr ? stop : "";
  Base::CSingleton<Base::details::CLog>::Instance().Error(
      std::string(),
      Base::StringUtil::FormatString("Failed to cJSON_Parse( [%s] ). Error info: [%s].", text.c_str(), rest),
      location);
  return nullptr;
}

}  // namespace parse_detail
}  // namespace protocol
