#include "EventUpload/ModuleKey.h"

#include <cstddef>

#include "EventUpload/UsageTypes.h"

namespace comm_methodlib {
namespace {

// Indexed by key type; entry 0 stands for every value outside 1..22.
const char* const kModuleKeys[] = {"",
#define CML_MODULE_KEY(name, value, moduleKey) moduleKey,
                                   COMMONMETHODLIB_KEY_TYPES(CML_MODULE_KEY)
#undef CML_MODULE_KEY
};

constexpr int32_t kKeyValues[] = {
#define CML_KEY_VALUE(name, value, moduleKey) value,
    COMMONMETHODLIB_KEY_TYPES(CML_KEY_VALUE)
#undef CML_KEY_VALUE
};

// The table is indexed by value: the values must run from 1 without gaps.
constexpr bool ValuesRunFromOne() {
  for (size_t i = 0; i < sizeof(kKeyValues) / sizeof(kKeyValues[0]); ++i) {
    if (kKeyValues[i] != static_cast<int32_t>(i + 1)) return false;
  }
  return true;
}
static_assert(ValuesRunFromOne(), "key type values must run 1, 2, 3, ...");

const int32_t kKeyCount = static_cast<int32_t>(sizeof(kModuleKeys) / sizeof(kModuleKeys[0]));

}  // namespace

const char* ModuleKeyOf(int32_t keyType) {
  return keyType > 0 && keyType < kKeyCount ? kModuleKeys[keyType] : kModuleKeys[0];
}

}  // namespace comm_methodlib
