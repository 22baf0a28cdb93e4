#ifndef TOOLS_CML_KEYS_H_
#define TOOLS_CML_KEYS_H_

#include <string>

namespace cml {

// Reads a usage-event key: an enumerator name (KEY_MAIN_VIEW or MAIN_VIEW,
// any case), a module key (main_view) or a number from 1 to 22. False for
// anything else: the library would post any number it is given.
bool ParseKey(const std::string& text, int* key);

// The enumerator name of a key, "KEY_..."; empty outside 1..22.
std::string KeyName(int key);

}  // namespace cml

#endif  // TOOLS_CML_KEYS_H_
