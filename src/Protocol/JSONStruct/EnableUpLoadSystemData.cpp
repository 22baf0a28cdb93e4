#include "Protocol/JSONStruct/EnableUpLoadSystemData.h"

#include "Protocol/JSONStruct/JSONFields.h"

namespace protocol {

using json_fields::FieldReader;
using json_fields::FieldWriter;

// The switch records keep no account of found keys (null set).

void EnableUpLoadSystemInfo::fromJSON(const cJSON* object) {
  if (object == nullptr) return;
  FieldReader(object, nullptr).getFlag("enableUpLoadSystemInfo", enableUpLoadSystemInfo);
}

cJSON* EnableUpLoadSystemInfo::toJSON() {
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  FieldWriter(object, *this).putFlag("enableUpLoadSystemInfo", enableUpLoadSystemInfo);
  return object;
}

void EnableUpLoadSystemData::fromJSON(const cJSON* object) {
  if (object == nullptr) return;
  FieldReader(object, nullptr).getRecord("UpLoadSystemDataCfg", UpLoadSystemDataCfg);
}

cJSON* EnableUpLoadSystemData::toJSON() {
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  FieldWriter(object, *this).putRecord("UpLoadSystemDataCfg", UpLoadSystemDataCfg);
  return object;
}

}  // namespace protocol
