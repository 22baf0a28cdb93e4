// Any text parsed with TParseJSONStrWithoutRoot into MsgData and into
// NeboSystemInfo: no crash, leak or hang; and whatever a record took in, it
// writes as JSON that reads back into the same strings and list. The same
// bytes as the texts of a direct body: printed without a tree, they give
// exactly cJSON's print of the record's tree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <cjson/cJSON.h>

#include "Protocol/JSONStruct/MsgData.h"
#include "Protocol/JSONStruct/NeboSystemInfo.h"
#include "Protocol/JSONStruct/ParseJSONUtil.h"
#include "Protocol/JSONStruct/UploadSystemInfo.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The record's text as the upload task makes it.
template <class T>
std::string Text(T& record) {
  cJSON* tree = record.toJSON();
  Check(tree != nullptr);
  char* printed = cJSON_Print(tree);
  cJSON_Delete(tree);
  Check(printed != nullptr);
  std::string text(printed);
  cJSON_free(printed);
  return text;
}

bool Same(const protocol::EventDatas& a, const protocol::EventDatas& b) {
  return a.id == b.id && a.projectName == b.projectName && a.createTime == b.createTime &&
         a.mainModule == b.mainModule && a.subModule == b.subModule && a.primaryFunction == b.primaryFunction &&
         a.secondaryFunction == b.secondaryFunction && a.action == b.action && a.stayTime == b.stayTime;
}

void Nebo(const std::string& input) {
  protocol::NeboSystemInfo first;
  if (!protocol::TParseJSONStrWithoutRoot(first, input)) return;
  protocol::NeboSystemInfo second;
  Check(protocol::TParseJSONStrWithoutRoot(second, Text(first)));
  Check(second.projectId == first.projectId);
  Check(second.data.size() == first.data.size());
  for (size_t i = 0; i < first.data.size(); ++i) Check(Same(first.data[i], second.data[i]));
}

void Msg(const std::string& input) {
  protocol::MsgData first;
  if (!protocol::TParseJSONStrWithoutRoot(first, input)) return;
  protocol::MsgData second;
  Check(protocol::TParseJSONStrWithoutRoot(second, Text(first)));
  Check(second.msg == first.msg && second.code == first.code && second.data.accessToken == first.data.accessToken);
}

void Upload(const std::string& input) {
  protocol::UploadSystemInfo record;
  record.appName = input;
  record.dataSourceId = input.substr(0, 16);
  record.eventName = "event";
  record.attributes.m_attributes = {{"value", input}, {input.substr(0, 8), "name"}};
  std::string printed;
  record.printInto(printed);
  Check(printed == Text(record));
  // In two parts, the attributes read through a view, as a large event is.
  protocol::UploadSystemInfo viewing = record;
  viewing.attributes.m_attributes.clear();
  viewing.attributes.m_view = &record.attributes.m_attributes;
  std::string parts;
  viewing.printHead(parts);
  viewing.printTail(parts);
  Check(parts == printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Msg(input);
  Nebo(input);
  Upload(input);
  return 0;
}
