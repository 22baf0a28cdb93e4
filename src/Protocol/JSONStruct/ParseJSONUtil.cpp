#include "Protocol/JSONStruct/ParseJSONUtil.h"

#include <log4cxx/spi/location/locationinfo.h>

#include "Base/Log.h"
#include "Base/StringUtil.h"
#include "Protocol/JSONStruct/JsonDepth.h"

namespace protocol {
namespace {

const char kNulEscape[] = "\\u0000";

// `text` with every \u0000 escape turned into \ufffd: the same length, so
// offsets into either text agree. A backslash is only ever an escape (outside
// a string it makes the text malformed either way), and the character after
// it never starts another escape.
std::string ReplaceNulEscapes(const std::string& text) {
  std::string out(text);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != '\\') continue;
    if (out.compare(i, sizeof(kNulEscape) - 1, kNulEscape) == 0) out.replace(i + 2, 4, "fffd");
    ++i;
  }
  return out;
}

}  // namespace

cJSON* ParseJsonText(const std::string& text, std::size_t* stop) {
  if (JsonDeeperThan(text)) {
    if (stop != nullptr) *stop = 0;
    return nullptr;
  }
  const std::string replaced = text.find(kNulEscape) == std::string::npos ? std::string() : ReplaceNulEscapes(text);
  const std::string& parsed = replaced.empty() ? text : replaced;
  // The error position comes back through the out-parameter instead of
  // cJSON's process-wide error pointer, so a parse failing on another thread
  // cannot change it.
  const char* end = nullptr;
  cJSON* root = cJSON_ParseWithOpts(parsed.c_str(), &end, false);
  if (root == nullptr && stop != nullptr) {
    *stop = end != nullptr ? static_cast<std::size_t>(end - parsed.c_str()) : text.size();
  }
  return root;
}

namespace parse_detail {

cJSON* ParseLogged(const std::string& text, const log4cxx::spi::LocationInfo& location) {
  std::size_t stop = 0;
  cJSON* root = ParseJsonText(text, &stop);
  if (root != nullptr) return root;
  if (JsonDeeperThan(text)) {
    Base::CSingleton<Base::details::CLog>::Instance().Error(
        std::string(),
        Base::StringUtil::FormatString("JSON text of %d bytes refused: nested deeper than %d levels",
                                       static_cast<int>(text.size()), kMaxJsonDepth),
        location);
    return nullptr;
  }
  const char* rest = text.c_str() + (stop < text.size() ? stop : text.size());
  Base::CSingleton<Base::details::CLog>::Instance().Error(
      std::string(),
      Base::StringUtil::FormatString("Failed to cJSON_Parse( [%s] ). Error info: [%s].", text.c_str(), rest), location);
  return nullptr;
}

}  // namespace parse_detail
}  // namespace protocol
