// Feeds arbitrary bytes to the policy-file reader through a real file and
// checks what every result must satisfy.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "EventUpload/IniFile.h"

namespace {

std::string g_path;
int g_fd = -1;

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
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ini_file_fuzz.XXXXXX";
  g_fd = ::mkstemp(&pattern[0]);
  if (g_fd < 0) std::abort();
  // Unlinked at once so nothing is left behind, even after a crash; the
  // reader opens it again through its descriptor link.
  ::unlink(pattern.c_str());
  g_path = "/proc/self/fd/" + std::to_string(g_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (::ftruncate(g_fd, 0) != 0) std::abort();
  if (size > 0 && ::pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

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
