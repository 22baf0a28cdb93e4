/*
 * Maps the token reply to and from cJSON; each record's single field list serves both directions,
 * so changing a key here changes reading and writing together.
 */
#include "Protocol/JSONStruct/MsgData.h"

#include "Protocol/JSONStruct/JSONFields.h"

namespace protocol {

using json_fields::ReadFields;
using json_fields::WriteFields;

template <class Fields>
void Data::fields(Fields& f) {
  f.field("accessToken", accessToken);
  // A quoted number such as "3600" reads as 0.
  f.field("expireTime", expireTime);
}

void Data::fromJSON(const cJSON* object) { ReadFields(*this, object, &m_existItems); }

cJSON* Data::toJSON() { return WriteFields(*this); }

template <class Fields>
void MsgData::fields(Fields& f) {
  f.field("msg", msg);
  f.field("code", code);
  f.field("data", data);
}

void MsgData::fromJSON(const cJSON* object) { ReadFields(*this, object, &m_existItems); }

cJSON* MsgData::toJSON() { return WriteFields(*this); }

}  // namespace protocol
