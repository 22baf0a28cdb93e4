#ifndef TESTS_PROTOCOL_JSONTESTSUPPORT_H_
#define TESTS_PROTOCOL_JSONTESTSUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "Protocol/JSONStruct/JsonTree.h"

namespace json_testing {

using Tree = protocol::JsonTree;

// cJSON_Parse of `text`; fails the test when the text is not JSON.
Tree Parse(const std::string& text);

// The formatted text of `tree` (cJSON_Print), as the upload task makes it.
std::string Print(const cJSON* tree);

// Takes ownership of a record's toJSON() result and prints it; "<null>" when
// there is no tree.
std::string PrintOwned(cJSON* tree);

// Reads `body` with Python's json module (readback.py) and returns one line
// per value in document order: "path\tkind\tvalue". A body Python rejects
// gives a single line starting with "invalid JSON".
std::vector<std::string> ReadBack(const std::string& body);

}  // namespace json_testing

#endif  // TESTS_PROTOCOL_JSONTESTSUPPORT_H_
