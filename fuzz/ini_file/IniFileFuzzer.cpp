// Feeds arbitrary bytes to the policy-file reader through a real file and
// checks what every result must satisfy.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "EventUpload/IniFile.h"
#include "support/TempDir.h"

namespace {

std::unique_ptr<testing_support::TempDir> g_dir;  // removed with the process
std::string g_path;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "readIniFile: %s\n", what);
    std::abort();
  }
}

bool Trimmed(const std::string& s) {
  return s.empty() || (s.front() != ' ' && s.front() != '\t' && s.back() != ' ' && s.back() != '\t');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir.reset(new testing_support::TempDir);
  g_path = g_dir->path() + "policy.ini";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testing_support::WriteFile(g_path, std::string(reinterpret_cast<const char*>(data), size));

  const comm_methodlib::IniSections ini = comm_methodlib::readIniFile(g_path);
  for (const auto& section : ini) {
    Check(section.first.find('\n') == std::string::npos, "LF in a section name");
    Check(!section.second.empty(), "section without pairs");
    for (const auto& kv : section.second) {
      Check(kv.first.find('\n') == std::string::npos, "LF in a key");
      Check(kv.second.find('\n') == std::string::npos, "LF in a value");
      Check(Trimmed(kv.first), "untrimmed key");
      Check(Trimmed(kv.second), "untrimmed value");
      Check(kv.first.empty() || (kv.first[0] != ';' && kv.first[0] != '#'), "comment read as a pair");
    }
  }
  return 0;
}
