#ifndef PROTO_DECLARATION_H_
#define PROTO_DECLARATION_H_

#include <string>

namespace proto {

// Removes a leading "<?xml version=...?>" declaration and the line feed
// after it. The two searches ("<?xml version=" and "?>") both start at the
// beginning of the text; text without both is returned unchanged.
std::string strip_declaration(std::string text);

}  // namespace proto

#endif  // PROTO_DECLARATION_H_
