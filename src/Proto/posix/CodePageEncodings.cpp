// POSIX: libxml2 reads the code pages through iconv.
#include "Proto/CodePageEncodings.h"

namespace proto {

void RegisterCodePageEncodings() {}

}  // namespace proto
