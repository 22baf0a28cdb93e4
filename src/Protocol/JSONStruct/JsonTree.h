#ifndef PROTOCOL_JSONSTRUCT_JSONTREE_H_
#define PROTOCOL_JSONSTRUCT_JSONTREE_H_

// Owns a cJSON tree (what a parse or a record's toJSON returns) and frees it
// with cJSON_Delete. Null is allowed and frees nothing.

#include <memory>

#include <cjson/cJSON.h>

namespace protocol {

struct JsonTreeDeleter {
  void operator()(cJSON* tree) const { cJSON_Delete(tree); }
};

using JsonTree = std::unique_ptr<cJSON, JsonTreeDeleter>;

}  // namespace protocol

#endif  // PROTOCOL_JSONSTRUCT_JSONTREE_H_
