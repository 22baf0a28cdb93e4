/*
 * Turns sixteen platform-supplied bytes into undashed hexadecimal text.
 */
#include "Base/StringUtil.h"

#include "Platform.h"

namespace Base {

std::string GuidUtil::CreateGuid() {
  unsigned char id[16];
  standins::NewUuid(id);
  static const char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High nibble first: id[0] = 0x3A puts '3' in out[0], 'a' in out[1].
    out[2 * i] = kHex[id[i] >> 4];
    out[2 * i + 1] = kHex[id[i] & 0x0F];
  }
  return out;
}

}  // namespace Base
