/*
 * Turns a project and its usage records into a cJSON tree and back; the outer field list handles
 * each element through that element's own fromJSON or toJSON.
 */
#include "Protocol/JSONStruct/NeboSystemInfo.h"

#include "Protocol/JSONStruct/JSONFields.h"

namespace protocol {

using json_fields::ReadFields;
using json_fields::WriteFields;

template <class Fields>
void EventDatas::fields(Fields& f) {
  f.field("id", id);
  f.field("projectName", projectName);
  f.field("createTime", createTime);
  f.field("mainModule", mainModule);
  f.field("subModule", subModule);
  f.field("primaryFunction", primaryFunction);
  f.field("secondaryFunction", secondaryFunction);
  f.field("action", action);
  // Held as text, so a JSON number here reads as "".
  f.field("stayTime", stayTime);
}

void EventDatas::fromJSON(const cJSON* object) { ReadFields(*this, object, &m_existItems); }

cJSON* EventDatas::toJSON() { return WriteFields(*this); }

const char* EventDatas::rootKey() { return "data"; }

template <class Fields>
void NeboSystemInfo::fields(Fields& f) {
  f.field("projectId", projectId);
  // An empty batch is still written, as an empty array, unless the filter leaves out "data".
  f.field("data", data);
}

void NeboSystemInfo::fromJSON(const cJSON* object) { ReadFields(*this, object, &m_existItems); }

cJSON* NeboSystemInfo::toJSON() { return WriteFields(*this); }

const char* NeboSystemInfo::rootKey() { return "NeboSystemInfo"; }

}  // namespace protocol
