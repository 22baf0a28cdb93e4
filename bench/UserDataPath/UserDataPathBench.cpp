// init on an existing data root, layout() (the same decisions without
// creating anything), and the accessors side by side: the cached
// componentPath() against getABREMPath() (plain concatenation, no file
// system) and against logPath() / capturePath(), which ask the file system
// on every call. A cached componentPath() close to getABREMPath() and far
// below capturePath() shows that it touches no file system.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "UserDataPath/UserDataPath.h"

namespace {

using comm_methodlib::CUserDataPath;

CUserDataPath& Udp() { return Base::CSingleton<CUserDataPath>::Instance(); }

// One installation for the whole run, with a setup file and a template, on a
// data root that the first init creates.
struct Installation {
  Installation() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cmlbench.XXXXXX").string();
    if (::mkdtemp(&pattern[0]) == nullptr) std::abort();
    dir = pattern + "/";
    app = dir + "Apps/Client/";
    std::filesystem::create_directories(app + "maintain");
    std::ofstream(app + "maintain/Setup.xml.benchmark") << "<Configs><ProductType><Value>0</Value></ProductType>"
                                                           "<VersionType><Value>0</Value></VersionType>"
                                                           "<Translator><Value>0</Value></Translator></Configs>\n";
    std::ofstream(app + "maintain/log4cxx.properties.benchmark")
        << "log4j.rootLogger=INFO, R\nlog4j.appender.R.File=x.txt\n";
    ::unsetenv("SYSTEMDRIVE");
    if (!Udp().init(app, "Client", 0, 0)) std::abort();
  }
  ~Installation() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::string app;
};

Installation& Install() {
  static Installation installation;
  return installation;
}

void BM_InitExistingRoot(benchmark::State& state) {
  const std::string app = Install().app;
  for (auto _ : state) benchmark::DoNotOptimize(Udp().init(app, "Client", 0, 0));
}
BENCHMARK(BM_InitExistingRoot);

// The same with both types and the translator read from the setup file
// (one read and parse of it).
void BM_InitExistingRootFromSetupFile(benchmark::State& state) {
  const std::string app = Install().app;
  for (auto _ : state) benchmark::DoNotOptimize(Udp().init(app, "Client", -1, -1));
}
BENCHMARK(BM_InitExistingRootFromSetupFile);

// What a query makes of the same arguments: the setup file read and every
// path composed, with nothing created.
void BM_LayoutFromSetupFile(benchmark::State& state) {
  const std::string app = Install().app;
  for (auto _ : state) benchmark::DoNotOptimize(Udp().layout(app, "Client", -1, -1));
}
BENCHMARK(BM_LayoutFromSetupFile);

template <std::string (CUserDataPath::*Accessor)()>
void BM_Accessor(benchmark::State& state) {
  Install();
  CUserDataPath& u = Udp();
  for (auto _ : state) benchmark::DoNotOptimize((u.*Accessor)());
}
BENCHMARK_TEMPLATE(BM_Accessor, &CUserDataPath::componentPath)->Name("BM_ComponentPathCached");
BENCHMARK_TEMPLATE(BM_Accessor, &CUserDataPath::getABREMPath)->Name("BM_ABREMPathNoFileSystem");
BENCHMARK_TEMPLATE(BM_Accessor, &CUserDataPath::capturePath)->Name("BM_CapturePathOneAccess");
BENCHMARK_TEMPLATE(BM_Accessor, &CUserDataPath::logPath)->Name("BM_LogPathTwoAccesses");

}  // namespace

BENCHMARK_MAIN();
