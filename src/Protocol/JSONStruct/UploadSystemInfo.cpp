#include "Protocol/JSONStruct/UploadSystemInfo.h"

#include "Protocol/JSONStruct/JSONFields.h"

namespace protocol {

using json_fields::FieldReader;
using json_fields::FieldWriter;

// The set is open-ended and only ever sent, so nothing is read back.
void Attributes::fromJSON(const cJSON*) {}

cJSON* Attributes::toJSON() {
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  FieldWriter writer(object, *this);
  for (const auto& entry : m_attributes) {  // std::map: ascending byte order
    if (entry.first.empty() || entry.second.empty()) continue;
    writer.putString(entry.first.c_str(), entry.second);
  }
  return object;
}

const char* Attributes::rootKey() { return "attributes"; }

void UploadSystemInfo::fromJSON(const cJSON* object) {
  if (object == nullptr) return;
  FieldReader reader(object, &m_existItems);
  reader.getString("appName", appName);
  reader.getRecord("attributes", attributes);
  reader.getString("dataSourceId", dataSourceId);
  reader.getString("eventName", eventName);
  reader.getString("eventType", eventType);
  reader.getNumber("timestamp", timestamp);
}

cJSON* UploadSystemInfo::toJSON() {
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  FieldWriter writer(object, *this);
  writer.putString("appName", appName);
  writer.putRecord("attributes", attributes);
  writer.putString("dataSourceId", dataSourceId);
  writer.putString("eventName", eventName);
  writer.putString("eventType", eventType);
  writer.putNumber("timestamp", timestamp);
  return object;
}

const char* UploadSystemInfo::rootKey() { return "uploadSystemInfo"; }

}  // namespace protocol
