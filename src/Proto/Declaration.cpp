/*
 * Strips an XML declaration by plain string search, without parsing the text.
 */
#include "Proto/Declaration.h"

namespace proto {

std::string strip_declaration(std::string text) {
  size_t p1 = text.find("<?xml version=");
  size_t p2 = text.find("?>\n");
  // Characters to skip from p2: "?>" plus the line feed.
  size_t length = 3;
  if (p2 == std::string::npos) {
    p2 = text.find("?>");
    length = 2;
  }
  if (p1 == std::string::npos || p2 == std::string::npos) return text;
  return text.substr(p2 + length);
}

}  // namespace proto
