#include "Protocol/JSONStruct/UploadSystemInfo.h"

#include <cstring>

#include "Protocol/JSONStruct/JSONFields.h"

namespace protocol {

using json_fields::PrintFields;
using json_fields::ReadFields;
using json_fields::WriteFields;

template <class Fields>
void Attributes::fields(Fields& f) {
  for (const auto& entry : m_attributes) {  // std::map: ascending byte order
    if (entry.first.empty() || entry.second.empty()) continue;
    f.field(entry.first.c_str(), entry.second);
  }
}

// The set is open-ended and only ever sent, so nothing is read back.
void Attributes::fromJSON(const cJSON*) {}

cJSON* Attributes::toJSON() { return WriteFields(*this); }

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

void UploadSystemInfo::printInto(std::string& out) {
  out.clear();
  PrintFields(*this, out);
}

void UploadSystemInfo::printInto(std::string& out, std::string& masked) {
  out.clear();
  json_fields::FieldPrinter::Mark mark;
  mark.member = &dataSourceId;
  PrintFields(*this, out, &mark);
  if (mark.begin == std::string::npos) {  // left out by the filter
    masked = out;
    return;
  }
  masked.assign(out, 0, mark.begin);
  masked.append(std::strlen(dataSourceId.c_str()), '*');
  masked.append(out, mark.end, std::string::npos);
}

const char* UploadSystemInfo::rootKey() { return "uploadSystemInfo"; }

}  // namespace protocol
