/*
 * Translates between usage-event key numbers and their names by searching one table, kKeys,
 * generated from the library's own key list. ParseKey checks a number through KeyName, so a number
 * missing from the table is refused.
 */
#include "Keys.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "EventUpload/EventUploadMgr.h"

namespace cml {

namespace {

struct Key {
  int value;
  const char* name;       // enumerator without "KEY_"
  const char* moduleKey;  // the text sent to the services
};

// The list's columns are reordered here to fit Key, and #name turns the enumerator into text.
const Key kKeys[] = {
#define CML_TOOL_KEY(name, value, moduleKey) {value, #name, moduleKey},
    COMMONMETHODLIB_KEY_TYPES(CML_TOOL_KEY)
#undef CML_TOOL_KEY
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A whole decimal int; false on anything else.
bool ParseInt(const std::string& text, int* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // strtol reports overflow of long through errno; the int bounds matter where long is wider.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

bool ParseKey(const std::string& text, int* key) {
  int number = 0;
  if (ParseInt(text, &number)) {
    if (KeyName(number).empty()) return false;
    *key = number;
    return true;
  }
  // "key_main_view" becomes "KEY_MAIN_VIEW", then "MAIN_VIEW". The module key is compared with the
  // text as typed, so its case counts.
  std::string name = Upper(text);
  if (name.compare(0, 4, "KEY_") == 0) name = name.substr(4);
  for (const Key& k : kKeys) {
    if (name == k.name || text == k.moduleKey) {
      *key = k.value;
      return true;
    }
  }
  return false;
}

std::string KeyName(int key) {
  for (const Key& k : kKeys) {
    if (k.value == key) return std::string("KEY_") + k.name;
  }
  return std::string();
}

}  // namespace cml
