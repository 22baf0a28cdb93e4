#include "Common/ComponentDirectory.h"

#include <mutex>

namespace comm_methodlib {
namespace {

std::mutex& Mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::string& Directory() {
  static std::string* directory = new std::string;
  return *directory;
}

}  // namespace

void CComponentDirectory::Publish(const std::string& directory) {
  std::lock_guard<std::mutex> lock(Mutex());
  Directory() = directory;
}

std::string CComponentDirectory::Get() {
  std::lock_guard<std::mutex> lock(Mutex());
  return Directory();
}

}  // namespace comm_methodlib
