#include "Protocol/JSONStruct/UploadSystemInfo.h"

#include <cstring>

#include "Protocol/JSONStruct/JSONFields.h"

namespace protocol {

using json_fields::PrintFields;
using json_fields::ReadFields;
using json_fields::WriteFields;

template <class Fields>
void Attributes::fields(Fields& f) {
  for (const auto& entry : entries()) {  // std::map: ascending byte order
    if (entry.first.empty() || entry.second.empty()) continue;
    f.field(entry.first.c_str(), entry.second);
  }
}

// The set is open-ended and only ever sent, so nothing is read back.
void Attributes::fromJSON(const cJSON*) {}

cJSON* Attributes::toJSON() { return WriteFields(*this); }

const char* Attributes::rootKey() { return "attributes"; }

template <class Fields>
void UploadSystemInfo::headFields(Fields& f) {
  f.field("appName", appName);
  f.field("attributes", attributes);
}

template <class Fields>
void UploadSystemInfo::tailFields(Fields& f) {
  f.field("dataSourceId", dataSourceId);
  f.field("eventName", eventName);
  f.field("eventType", eventType);
  f.field("timestamp", timestamp);
}

template <class Fields>
void UploadSystemInfo::fields(Fields& f) {
  headFields(f);
  tailFields(f);
}

namespace {

// `masked` as `out` with stars for the marked value, one for each byte of
// `id` up to a NUL.
void MaskInto(const std::string& out, const json_fields::FieldPrinter::Mark& mark, const std::string& id,
              std::string& masked) {
  if (mark.begin == std::string::npos) {  // left out by the filter
    masked = out;
    return;
  }
  masked.assign(out, 0, mark.begin);
  masked.append(std::strlen(id.c_str()), '*');
  masked.append(out, mark.end, std::string::npos);
}

}  // namespace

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
  MaskInto(out, mark, dataSourceId, masked);
}

void UploadSystemInfo::printHead(std::string& out) {
  out.clear();
  json_fields::FieldPrinter printer(out, *this, 1);
  headFields(printer);
}

void UploadSystemInfo::printTail(std::string& out, std::string* masked) {
  json_fields::FieldPrinter::Mark mark;
  mark.member = &dataSourceId;
  // printHead's text is exactly "{\n" when the filter left out its members.
  json_fields::FieldPrinter printer(out, *this, 1, masked != nullptr ? &mark : nullptr,
                                    json_fields::FieldPrinter::Continuing{out.size() <= 2});
  tailFields(printer);
  printer.close();
  if (masked != nullptr) MaskInto(out, mark, dataSourceId, *masked);
}

const char* UploadSystemInfo::rootKey() { return "uploadSystemInfo"; }

}  // namespace protocol
