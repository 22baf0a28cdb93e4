#include "Protocol/JSONStruct/PrintJSONUtil.h"

#include <climits>
#include <cstring>

namespace protocol {
namespace {

// cJSON's preallocated print may need a few bytes beyond what it writes
// (its own documentation asks for five); growth leaves room for more.
const std::size_t kSlack = 64;

bool PrintIntoCapacity(const cJSON* tree, std::string& out) {
  if (out.capacity() < kSlack || out.capacity() > static_cast<std::size_t>(INT_MAX)) return false;
  out.resize(out.capacity());
  // cJSON's print functions do not change the tree; the cast only meets
  // the older signature.
  if (!cJSON_PrintPreallocated(const_cast<cJSON*>(tree), &out[0], static_cast<int>(out.size()), 1)) {
    out.clear();
    return false;
  }
  out.resize(std::strlen(out.c_str()));
  return true;
}

}  // namespace

bool PrintFormattedInto(const cJSON* tree, std::string& out) {
  if (tree == nullptr) {
    out.clear();
    return false;
  }
  if (PrintIntoCapacity(tree, out)) return true;
  char* printed = cJSON_Print(tree);
  if (printed == nullptr) {
    out.clear();
    return false;
  }
  const std::size_t length = std::strlen(printed);
  try {
    out.reserve(length + length / 4 + kSlack);
    out.assign(printed, length);
  } catch (...) {
    cJSON_free(printed);
    throw;
  }
  cJSON_free(printed);
  return true;
}

}  // namespace protocol
