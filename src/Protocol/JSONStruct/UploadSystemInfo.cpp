#include "Protocol/JSONStruct/UploadSystemInfo.h"

#include "Protocol/JSONStruct/JSONFields.h"

namespace protocol {

using json_fields::FieldWriter;
using json_fields::ReadFields;
using json_fields::WriteFields;

// The set is open-ended and only ever sent, so nothing is read back.
void Attributes::fromJSON(const cJSON*) {}

cJSON* Attributes::toJSON() {
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  FieldWriter writer(object, *this);
  for (const auto& entry : m_attributes) {  // std::map: ascending byte order
    if (entry.first.empty() || entry.second.empty()) continue;
    writer.field(entry.first.c_str(), entry.second);
  }
  return object;
}

const char* Attributes::rootKey() { return "attributes"; }

template <class Fields>
void UploadSystemInfo::fields(Fields& f) {
  f.field("appName", appName);
  f.field("attributes", attributes);
  f.field("dataSourceId", dataSourceId);
  f.field("eventName", eventName);
  f.field("eventType", eventType);
  f.field("timestamp", timestamp);
}

void UploadSystemInfo::fromJSON(const cJSON* object) { ReadFields(*this, object, &m_existItems); }

cJSON* UploadSystemInfo::toJSON() { return WriteFields(*this); }

const char* UploadSystemInfo::rootKey() { return "uploadSystemInfo"; }

}  // namespace protocol
