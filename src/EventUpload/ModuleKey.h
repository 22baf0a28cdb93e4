#ifndef EVENTUPLOAD_MODULEKEY_H_
#define EVENTUPLOAD_MODULEKEY_H_

#include <cstdint>

namespace comm_methodlib {

// The module key sent for a usage-event key type: the fixed text of values
// 1 to 22 (spelled as the services expect, "lntelligent" and "client_Login"
// included), "" for any other value.
const char* ModuleKeyOf(int32_t keyType);

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_MODULEKEY_H_
