#include "commlayer/GetSystemEnableUploadSystemData.h"

namespace commlayer {

// Placeholder: no platform server is asked yet, so the record keeps its
// defaults.
bool CGetSystemEnableUploadSystemData::request(protocol::EnableUpLoadSystemData&, bool) {
  return false;
}

}  // namespace commlayer
