#ifndef PROTO_PATHLEVEL_H_
#define PROTO_PATHLEVEL_H_

// One level of an element path such as "/cfg/item[2]/name", root level
// first. A plain record: CXmlProto parses paths into a vector of these.

#include <string>

namespace proto {

struct PathLevel {
  std::string name;       // element name, without its position
  std::string path;       // XPath of this level, pieces as written; "[1]" left out
  std::string plainPath;  // XPath of all siblings named `name` under the parent
  int index = 1;          // 1-based position among those siblings
};

}  // namespace proto

#endif  // PROTO_PATHLEVEL_H_
