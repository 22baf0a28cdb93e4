#include "Protocol/JSONStruct/IJSONStruct.h"

#include <algorithm>
#include <cstring>

namespace protocol {

bool SerializationIgnoreItemFeatures::isIgnoreItem(const char* name) const {
  if (name == nullptr || *name == '\0') return false;
  const bool listed = std::find(m_ignoreItems.begin(), m_ignoreItems.end(), name) != m_ignoreItems.end();
  switch (m_ignoreMode) {
    case 0:
      return listed;  // leave the listed names out
    case 1:
      return !listed;  // write only the listed names
    default:
      return false;
  }
}

}  // namespace protocol
