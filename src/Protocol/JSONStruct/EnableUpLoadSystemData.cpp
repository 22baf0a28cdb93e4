/*
 * Maps a nested on/off switch to and from JSON, with one member list per record serving both
 * directions, so a key changed there changes reading and writing together.
 */
#include "Protocol/JSONStruct/EnableUpLoadSystemData.h"

#include "Protocol/JSONStruct/JSONFields.h"

namespace protocol {

using json_fields::ReadFields;
using json_fields::WriteFields;

// The switch records keep no account of found keys (null set).

template <class Fields>
void EnableUpLoadSystemInfo::fields(Fields& f) {
  // On reading, a missing key keeps the current value, while a present 2 or string gives false.
  f.field("enableUpLoadSystemInfo", enableUpLoadSystemInfo);
}

void EnableUpLoadSystemInfo::fromJSON(const cJSON* object) { ReadFields(*this, object, nullptr); }

cJSON* EnableUpLoadSystemInfo::toJSON() { return WriteFields(*this); }

template <class Fields>
void EnableUpLoadSystemData::fields(Fields& f) {
  // Reading and writing go through the inner record's own virtual fromJSON and toJSON; without
  // this key the inner switch stays unchanged.
  f.field("UpLoadSystemDataCfg", UpLoadSystemDataCfg);
}

void EnableUpLoadSystemData::fromJSON(const cJSON* object) { ReadFields(*this, object, nullptr); }

cJSON* EnableUpLoadSystemData::toJSON() { return WriteFields(*this); }

}  // namespace protocol
