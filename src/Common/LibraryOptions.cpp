// The public face of Settings: CLibraryOptions and the library's version.
#include "Common/LibraryOptions.h"

#include "CommonMethodLib/Version.h"
#include "Runtime/Settings.h"

namespace comm_methodlib {

bool CLibraryOptions::set(const std::string& name, const std::string& value) {
  return runtime::Settings::SetInCode(name, &value);
}

bool CLibraryOptions::unset(const std::string& name) { return runtime::Settings::SetInCode(name, nullptr); }

std::string CLibraryOptions::get(const std::string& name) { return runtime::Settings::GetOrDefault(name); }

void CLibraryOptions::reloadEnvironment() { runtime::Settings::Reload(); }

const char* libraryVersion() { return CML_VERSION_STRING; }

}  // namespace comm_methodlib
