#include "Protocol/JSONStruct/JSONFields.h"

namespace protocol {
namespace json_fields {

const cJSON* FieldReader::find(const char* key) {
  // cJSON_GetObjectItem compares names without regard to ASCII case.
  const cJSON* value = cJSON_GetObjectItem(object_, key);
  if (value != nullptr && found_ != nullptr) found_->insert(key);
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
  if (!filter_.isIgnoreItem(key)) Add(object_, key, cJSON_CreateString(value.c_str()));
}

void FieldWriter::field(const char* key, const double& value) {
  if (!filter_.isIgnoreItem(key)) Add(object_, key, cJSON_CreateNumber(value));
}

void FieldWriter::field(const char* key, const bool& value) {
  if (!filter_.isIgnoreItem(key)) Add(object_, key, cJSON_CreateBool(value));
}

void FieldWriter::field(const char* key, IJSONStruct& record) {
  if (!filter_.isIgnoreItem(key)) Add(object_, key, record.toJSON());
}

void FieldWriter::AppendTo(cJSON* array, cJSON* item) {
  if (item != nullptr && !cJSON_AddItemToArray(array, item)) cJSON_Delete(item);
}

void FieldWriter::Add(cJSON* object, const char* key, cJSON* item) {
  // Adding copies the key, which can fail; the item is then still ours.
  if (item != nullptr && !cJSON_AddItemToObject(object, key, item)) cJSON_Delete(item);
}

}  // namespace json_fields
}  // namespace protocol
