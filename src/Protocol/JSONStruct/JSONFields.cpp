#include "Protocol/JSONStruct/JSONFields.h"

#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace protocol {
namespace json_fields {
namespace {

bool NeedsEscape(unsigned char c) { return c < 32 || c == '"' || c == '\\'; }

// cJSON's string rule: quotes, backslashes and control characters escaped,
// every other byte as it is. Runs of plain bytes are appended at once.
void AppendString(std::string& out, const char* text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = text;
  for (;;) {
    const char* run = p;
    while (*p != '\0' && !NeedsEscape(static_cast<unsigned char>(*p))) ++p;
    out.append(run, p);
    if (*p == '\0') break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(escaped, sizeof(escaped));
      }
    }
  }
  out += '"';
}

bool NearlyEqual(double a, double b) {
  const double larger = std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
  return std::fabs(a - b) <= larger * DBL_EPSILON;
}

// cJSON's number rule. An integer below 10^15 prints as its digits, which
// is what cJSON's "%1.15g" gives for it; negative zero keeps its sign.
void AppendNumber(std::string& out, double value) {
  if (std::isnan(value) || std::isinf(value)) {
    out += "null";
    return;
  }
  char text[32];
  const double kExactLimit = 1e15;
  const bool negativeZero = value == 0 && std::signbit(value);
  if (!negativeZero && std::fabs(value) < kExactLimit && value == std::trunc(value)) {
    const std::to_chars_result r = std::to_chars(text, text + sizeof(text), static_cast<long long>(value));
    out.append(text, r.ptr);
    return;
  }
  int length = std::snprintf(text, sizeof(text), "%1.15g", value);
  char* end = nullptr;
  const double back = std::strtod(text, &end);
  if (end == text || !NearlyEqual(back, value)) length = std::snprintf(text, sizeof(text), "%1.17g", value);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(text)) {
    out += "null";  // not reached: 17 digits and an exponent fit
    return;
  }
  const char point = *std::localeconv()->decimal_point;
  for (int i = 0; i < length; ++i) out += text[i] == point ? '.' : text[i];
}

}  // namespace

const cJSON* FieldReader::find(const char* key) {
  // cJSON_GetObjectItem compares names without regard to ASCII case.
  const cJSON* value = cJSON_GetObjectItem(m_object, key);
  if (value != nullptr && m_found != nullptr) m_found->insert(key);
  return value;
}

void FieldReader::field(const char* key, std::string& out) {
  const cJSON* value = find(key);
  if (value == nullptr) return;
  const char* text = cJSON_GetStringValue(value);
  out = text != nullptr ? text : "";
}

void FieldReader::field(const char* key, double& out) {
  const cJSON* value = find(key);
  if (value == nullptr) return;
  out = cJSON_IsNumber(value) ? value->valuedouble : 0;
}

void FieldReader::field(const char* key, bool& out) {
  const cJSON* value = find(key);
  if (value == nullptr) return;
  out = value->valueint == 1;  // cJSON gives JSON true the integer 1
}

void FieldReader::field(const char* key, IJSONStruct& out) {
  const cJSON* value = find(key);
  if (value != nullptr) out.fromJSON(value);
}

void FieldWriter::field(const char* key, const std::string& value) {
  if (!m_filter.isIgnoreItem(key)) add(m_object, key, cJSON_CreateString(value.c_str()));
}

void FieldWriter::field(const char* key, const double& value) {
  if (!m_filter.isIgnoreItem(key)) add(m_object, key, cJSON_CreateNumber(value));
}

void FieldWriter::field(const char* key, const bool& value) {
  if (!m_filter.isIgnoreItem(key)) add(m_object, key, cJSON_CreateBool(value));
}

void FieldWriter::field(const char* key, IJSONStruct& record) {
  if (!m_filter.isIgnoreItem(key)) add(m_object, key, record.toJSON());
}

bool FieldPrinter::member(const char* key) {
  if (m_filter.isIgnoreItem(key)) return false;
  if (!m_empty) m_out += ",\n";
  m_empty = false;
  m_out.append(m_depth, '\t');
  AppendString(m_out, key);
  m_out += ":\t";
  return true;
}

void FieldPrinter::field(const char* key, const std::string& value) {
  if (!member(key)) return;
  const bool marked = m_mark != nullptr && m_mark->member == &value;
  if (marked) m_mark->begin = m_out.size() + 1;  // after the opening quote
  AppendString(m_out, value.c_str());
  if (marked) m_mark->end = m_out.size() - 1;  // before the closing quote
}

void FieldPrinter::field(const char* key, const double& value) {
  if (member(key)) AppendNumber(m_out, value);
}

void FieldPrinter::field(const char* key, const bool& value) {
  if (member(key)) m_out += value ? "true" : "false";
}

void FieldPrinter::close() {
  if (!m_empty) m_out += '\n';
  m_out.append(m_depth - 1, '\t');
  m_out += '}';
}

void FieldWriter::appendTo(cJSON* array, cJSON* item) {
  if (item != nullptr && !cJSON_AddItemToArray(array, item)) cJSON_Delete(item);
}

void FieldWriter::add(cJSON* object, const char* key, cJSON* item) {
  // Adding copies the key, which can fail; the item is then still ours.
  if (item != nullptr && !cJSON_AddItemToObject(object, key, item)) cJSON_Delete(item);
}

}  // namespace json_fields
}  // namespace protocol
