#include "Protocol/JSONStruct/MsgData.h"

#include "Protocol/JSONStruct/JSONFields.h"

namespace protocol {

using json_fields::FieldReader;
using json_fields::FieldWriter;

void Data::fromJSON(const cJSON* object) {
  if (object == nullptr) return;
  FieldReader reader(object, &m_existItems);
  reader.getString("accessToken", accessToken);
  reader.getNumber("expireTime", expireTime);
}

cJSON* Data::toJSON() {
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  FieldWriter writer(object, *this);
  writer.putString("accessToken", accessToken);
  writer.putNumber("expireTime", expireTime);
  return object;
}

void MsgData::fromJSON(const cJSON* object) {
  if (object == nullptr) return;
  FieldReader reader(object, &m_existItems);
  reader.getString("msg", msg);
  reader.getString("code", code);
  reader.getRecord("data", data);
}

cJSON* MsgData::toJSON() {
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  FieldWriter writer(object, *this);
  writer.putString("msg", msg);
  writer.putString("code", code);
  writer.putRecord("data", data);
  return object;
}

}  // namespace protocol
