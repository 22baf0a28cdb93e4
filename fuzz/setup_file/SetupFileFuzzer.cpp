// Feeds arbitrary bytes to the setup-file reader as init meets them: as the
// file maintain/Setup.xml.benchmark (or, when the first byte is odd, as the
// fallback Setup.xml.data beside an empty one) of a scratch installation,
// read through CUserDataPath::layout, which makes every decision init makes
// and creates nothing. Checks what every result must satisfy.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "UserDataPath/UserDataPath.h"
#include "support/Platform.h"
#include "support/TempDir.h"

namespace {

std::string g_app;   // the scratch application directory, ends with '/'
std::string g_root;  // the data root two levels above it

// The scratch installation goes with the process; nothing below the root
// is ever made, since layout creates nothing.
std::unique_ptr<testing_support::TempDir> g_scratch;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "setup file: %s\n", what);
    std::abort();
  }
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Off the system drive and without an override: the root is two levels up.
  testing_support::UnsetEnv("SYSTEMDRIVE");
  testing_support::UnsetEnv("KORVEX_DATA_ROOT");
  g_scratch.reset(new testing_support::TempDir);
  g_app = g_scratch->path() + "Apps/Client/";
  g_root = g_scratch->path() + "UserData/";
  testing_support::MakeDirs(g_app + "maintain");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool fallback = size > 0 && (data[0] & 1) != 0;
  const std::string primary = g_app + "maintain/Setup.xml.benchmark";
  const std::string secondary = g_app + "maintain/Setup.xml.data";
  Write(primary, data, fallback ? 0 : size);
  Write(secondary, data, fallback ? size : 0);

  comm_methodlib::CUserDataPath& udp = Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
  const comm_methodlib::CUserDataPath::Layout l = udp.layout(g_app, "Client", -1, -1);

  // Only a non-empty file is read; the fallback only when the primary is empty.
  const std::string expected = size == 0 ? "" : (fallback ? secondary : primary);
  Check(l.setupFile == expected, "wrong file read");
  Check(l.failure.find('\n') == std::string::npos, "failure text spans lines");
  const bool knownBrand = l.versionType == 0 || l.versionType == 1;
  Check(knownBrand == l.failure.empty(), "failure does not follow the version type");
  if (!l.setupProblem.empty() && !l.setupFile.empty()) {
    Check(l.versionType == -1 && l.productType == -1 && l.translator == -1, "values read from a malformed file");
  }
  if (knownBrand) {
    Check(l.root == g_root, "root off its rule");
    Check(!l.directories.empty(), "no directories planned");
  }
  return 0;
}
