#ifndef PROTOCOL_JSONSTRUCT_PRINTJSONUTIL_H_
#define PROTOCOL_JSONSTRUCT_PRINTJSONUTIL_H_

// Printing a JSON tree into a buffer the caller keeps between prints.

#include <string>

#include <cjson/cJSON.h>

namespace protocol {

// Replaces `out` with `tree` in cJSON's formatted (indented, multi-line)
// layout, exactly as cJSON_Print writes it. Returns false, with `out` empty,
// for a null tree or a failed print. Never throws except std::bad_alloc.
//
// The text is printed straight into `out`'s capacity, so a buffer that is
// reused for trees of similar size costs no allocation; when the capacity
// falls short, cJSON's own print runs once and `out` grows to fit the next
// tree of that size.
bool PrintFormattedInto(const cJSON* tree, std::string& out);

}  // namespace protocol

#endif  // PROTOCOL_JSONSTRUCT_PRINTJSONUTIL_H_
