#include "Protocol/JSONStruct/JSONFields.h"

namespace protocol {
namespace json_fields {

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

void FieldWriter::appendTo(cJSON* array, cJSON* item) {
  if (item != nullptr && !cJSON_AddItemToArray(array, item)) cJSON_Delete(item);
}

void FieldWriter::add(cJSON* object, const char* key, cJSON* item) {
  // Adding copies the key, which can fail; the item is then still ours.
  if (item != nullptr && !cJSON_AddItemToObject(object, key, item)) cJSON_Delete(item);
}

}  // namespace json_fields
}  // namespace protocol
