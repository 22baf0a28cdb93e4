#ifndef COMMON_COMPONENTDIRECTORY_H_
#define COMMON_COMPONENTDIRECTORY_H_

#include <string>

namespace comm_methodlib {

// The seam between the user-data service and the services that keep files
// in the component directory (the usage outbox): CUserDataPath::init
// publishes the directory after it succeeded, readers ask for it. Neither
// side depends on the other. Empty until the first successful init.
// Thread-safe and lock-free (nothing is held over a fork); the text is
// never freed (readers may run at process exit).
class CComponentDirectory {
 public:
  static void Publish(const std::string& directory);
  static std::string Get();
  // Whether a directory was published: one load, no copy.
  static bool Published();
};

// The same seam for the data root (the usage consent file lives there):
// published by CUserDataPath::init with the component directory.
class CDataRootDirectory {
 public:
  static void Publish(const std::string& directory);
  static std::string Get();
};

}  // namespace comm_methodlib

#endif  // COMMON_COMPONENTDIRECTORY_H_
