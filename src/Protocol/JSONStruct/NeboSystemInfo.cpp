#include "Protocol/JSONStruct/NeboSystemInfo.h"

#include "Protocol/JSONStruct/JSONFields.h"

namespace protocol {

using json_fields::FieldReader;
using json_fields::FieldWriter;

void EventDatas::fromJSON(const cJSON* object) {
  if (object == nullptr) return;
  FieldReader reader(object, &m_existItems);
  reader.getString("id", id);
  reader.getString("projectName", projectName);
  reader.getString("createTime", createTime);
  reader.getString("mainModule", mainModule);
  reader.getString("subModule", subModule);
  reader.getString("primaryFunction", primaryFunction);
  reader.getString("secondaryFunction", secondaryFunction);
  reader.getString("action", action);
  reader.getString("stayTime", stayTime);
}

cJSON* EventDatas::toJSON() {
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  FieldWriter writer(object, *this);
  writer.putString("id", id);
  writer.putString("projectName", projectName);
  writer.putString("createTime", createTime);
  writer.putString("mainModule", mainModule);
  writer.putString("subModule", subModule);
  writer.putString("primaryFunction", primaryFunction);
  writer.putString("secondaryFunction", secondaryFunction);
  writer.putString("action", action);
  writer.putString("stayTime", stayTime);
  return object;
}

const char* EventDatas::rootKey() { return "data"; }

void NeboSystemInfo::fromJSON(const cJSON* object) {
  if (object == nullptr) return;
  FieldReader reader(object, &m_existItems);
  reader.getString("projectId", projectId);
  reader.getList("data", data);
}

cJSON* NeboSystemInfo::toJSON() {
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  FieldWriter writer(object, *this);
  writer.putString("projectId", projectId);
  writer.putList("data", data);
  return object;
}

const char* NeboSystemInfo::rootKey() { return "NeboSystemInfo"; }

}  // namespace protocol
