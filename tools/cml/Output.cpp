#include "Output.h"

#include <cstdio>

namespace cml {

std::string JsonText(const cJSON* item) {
  char* printed = cJSON_Print(item);
  if (printed == nullptr) return "null";
  std::string out;
  bool lineStart = true;
  for (const char* c = printed; *c != '\0'; ++c) {
    // lineStart stays true through a run of tabs after a newline, so two tabs there become four
    // spaces; a tab further along the line becomes one.
    if (*c == '\t') {
      out += lineStart ? "  " : " ";
      continue;
    }
    lineStart = *c == '\n';
    out += *c;
  }
  cJSON_free(printed);
  return out;
}

std::string PrettyJsonText(const std::string& text) {
  cJSON* tree = cJSON_ParseWithLength(text.data(), text.size());
  if (tree == nullptr) return std::string();
  std::string out = JsonText(tree);
  cJSON_Delete(tree);
  return out;
}

void PrintJson(cJSON* object) {
  std::printf("%s\n", JsonText(object).c_str());
  cJSON_Delete(object);
}

int Fail(const std::string& command, bool json, int status, const std::string& reason, cJSON* object) {
  std::fprintf(stderr, "%s: %s\n", command.empty() ? "cml" : ("cml " + command).c_str(), reason.c_str());
  if (json) {
    if (object == nullptr) object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "error", reason.c_str());
    PrintJson(object);
  } else {
    cJSON_Delete(object);
  }
  return status;
}

}  // namespace cml
