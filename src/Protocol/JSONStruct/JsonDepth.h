#ifndef PROTOCOL_JSONSTRUCT_JSONDEPTH_H_
#define PROTOCOL_JSONSTRUCT_JSONDEPTH_H_

// How deep a JSON text nests, found before it is parsed: cJSON parses (and
// frees) nested arrays and objects by recursion, so a reply nested a
// thousand deep would need a large stack of the thread that parses it.

#include <cstddef>
#include <string>

namespace protocol {

// The deepest a reply of the services may nest: theirs nest three deep at
// most. A parse of this depth fits the pool threads' smallest stack.
constexpr int kMaxJsonDepth = 64;

// Whether `text`, up to its first NUL byte, opens more than `limit` arrays
// and objects inside each other. Brackets inside strings do not count; a
// malformed text is measured as far as it goes.
inline bool JsonDeeperThan(const std::string& text, int limit = kMaxJsonDepth) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace protocol

#endif  // PROTOCOL_JSONSTRUCT_JSONDEPTH_H_
