#ifndef PROTOCOL_JSONSTRUCT_PARSEJSONUTIL_H_
#define PROTOCOL_JSONSTRUCT_PARSEJSONUTIL_H_

// Parsing a JSON text into a record.

#include <cstddef>
#include <string>

#include <cjson/cJSON.h>
#include <log4cxx/spi/location/locationinfo.h>

#include "Base/Log.h"
#include "Protocol/JSONStruct/JsonTree.h"

namespace protocol {

// Parses `text` up to its first NUL byte; anything after the first complete
// value is ignored. Every string is read whole: cJSON keeps strings
// NUL-terminated, so one holding the escape \u0000 would be read cut there
// and pass for a shorter, different text; such an escape decodes to U+FFFD
// instead. A text nested deeper than kMaxJsonDepth (JsonDepth.h) is not
// parsed: null, with `stop` at 0. Null on failure, with `stop` (if given)
// set to the offset in `text` where parsing stopped. The caller owns the
// tree.
cJSON* ParseJsonText(const std::string& text, std::size_t* stop = nullptr);

namespace parse_detail {

// Parses `text` (anything after the first complete value is ignored). On
// failure logs the text and the rest of it from where parsing stopped (a
// text nested too deep: one line saying so, without the text), at error
// level with the given location, and returns null. The caller owns the
// tree.
cJSON* ParseLogged(const std::string& text, const log4cxx::spi::LocationInfo& location);

}  // namespace parse_detail

// Parses `text`, whose top-level object is the record itself (no enclosing
// root member), into `record`. The empty text gives false without a log line;
// malformed text is logged and gives false with the record unchanged. A root
// that is not an object fills nothing and still gives true.
template <class T>
bool TParseJSONStrWithoutRoot(T& record, const std::string& text) {
  if (text.empty()) return false;
  JsonTree root(parse_detail::ParseLogged(text, BASE_LOG_LOCATION));
  if (!root) return false;
  record.fromJSON(root.get());
  return true;
}

}  // namespace protocol

#endif  // PROTOCOL_JSONSTRUCT_PARSEJSONUTIL_H_
