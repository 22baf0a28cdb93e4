/*
 * Renders a cJSON tree as text by walking it recursively and growing one output string. PrettyJson
 * starts the walk at depth 0; PrintJsonAndDelete prints the result and frees the tree, so its
 * caller must not use the object afterwards.
 */
#include "Json.h"

#include <cstdio>

namespace cml {

namespace {

// cJSON's own formatter indents with tabs; this one with two spaces. Scalars
// are printed by cJSON, so escaping and number format stay cJSON's.
void Append(const cJSON* item, int depth, std::string* out) {
  const bool array = cJSON_IsArray(item);
  if (!array && !cJSON_IsObject(item)) {
    char* text = cJSON_PrintUnformatted(item);
    *out += text != nullptr ? text : "null";
    cJSON_free(text);
    return;
  }
  const char open = array ? '[' : '{';
  const char close = array ? ']' : '}';
  // An empty container stays on one line, as [] or {}.
  if (item->child == nullptr) {
    *out += open;
    *out += close;
    return;
  }
  // Members sit one level deeper than their brackets: at depth 1 the pad is four spaces and the
  // closing bracket gets two.
  const std::string pad(static_cast<size_t>(depth + 1) * 2, ' ');
  *out += open;
  *out += '\n';
  for (const cJSON* c = item->child; c != nullptr; c = c->next) {
    *out += pad;
    if (!array) {
      // Wrapping the name in a temporary string item gets it quoted and escaped like a value.
      cJSON* key = cJSON_CreateString(c->string != nullptr ? c->string : "");
      Append(key, depth + 1, out);
      cJSON_Delete(key);
      *out += ": ";
    }
    Append(c, depth + 1, out);
    if (c->next != nullptr) *out += ',';
    *out += '\n';
  }
  *out += std::string(static_cast<size_t>(depth) * 2, ' ');
  *out += close;
}

}  // namespace

std::string PrettyJson(const cJSON* item) {
  if (item == nullptr) return "null";
  std::string out;
  Append(item, 0, &out);
  return out;
}

std::string PrettyJsonText(const std::string& text) {
  cJSON* tree = cJSON_Parse(text.c_str());
  if (tree == nullptr) return std::string();
  std::string out = PrettyJson(tree);
  cJSON_Delete(tree);
  return out;
}

void PrintJsonAndDelete(cJSON* object) {
  std::printf("%s\n", PrettyJson(object).c_str());
  cJSON_Delete(object);
}

}  // namespace cml
