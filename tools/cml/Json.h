#ifndef TOOLS_CML_JSON_H_
#define TOOLS_CML_JSON_H_

#include <string>

#include <cjson/cJSON.h>

namespace cml {

// JSON text indented with two spaces per level, one member or element per
// line, ending without a newline. Null gives "null".
std::string PrettyJson(const cJSON* item);

// The same for a JSON text; empty when `text` does not parse.
std::string PrettyJsonText(const std::string& text);

// Prints `object` pretty to stdout with a final newline and deletes it.
void PrintJsonAndDelete(cJSON* object);

}  // namespace cml

#endif  // TOOLS_CML_JSON_H_
