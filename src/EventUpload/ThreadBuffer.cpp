#include "EventUpload/ThreadBuffer.h"

#include <new>
#include <utility>
#include <vector>

namespace comm_methodlib {
namespace {

std::vector<std::string>& Spent() {
  thread_local std::vector<std::string> spent;
  return spent;
}

}  // namespace

void DeferRelease(std::string& spent) {
  if (spent.capacity() < kDeferReleaseBytes) return;
  try {
    Spent().push_back(std::move(spent));
  } catch (const std::bad_alloc&) {
    return;  // left in place: freed where it would have been
  }
  spent = std::string();  // moved-from is valid but unspecified: made empty
}

void ReleaseSpent() { Spent().clear(); }

}  // namespace comm_methodlib
