// init against files and names that are not what an installation ships: each
// gets its failure result promptly, and nothing lands outside the data root.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Fixture.h"
#include "support/Platform.h"

namespace userdata_test {
namespace {

namespace fs = std::filesystem;

const std::uintmax_t kLimit = 1 << 20;

// Runs `call` on a thread of its own. A call still running after 60 s
// (a FIFO opened for reading, a 100 GB file read whole) cannot be
// abandoned, so the test process ends there with the reason. The bound
// only tells a hang from slowness: a 1 MiB template of a million lines,
// rewritten under a sanitizer on a loaded machine, has taken over 10 s.
bool Bounded(const std::string& what, const std::function<bool()>& call) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool result = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, call] {
    const bool r = call();
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->result = r;
    shared->finished = true;
    shared->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->done.wait_for(lock, std::chrono::seconds(60), [&] { return shared->finished; })) {
    std::fprintf(stderr, "%s: init did not return within 60 s\n", what.c_str());
    std::_Exit(1);
  }
  return shared->result;
}

// What stands where init looks for a file.
enum class Kind { kValid, kSparse100G, kOverLimit, kAtLimit, kFifo, kDirectory };

// `valid` padded or replaced according to `kind`. False when the system
// cannot make that kind (Windows file systems have no FIFO).
bool Place(const std::string& path, Kind kind, const std::string& valid) {
  MakeDirs(fs::path(path).parent_path().string());
  switch (kind) {
    case Kind::kValid:
      WriteFile(path, valid);
      break;
    case Kind::kSparse100G:
      WriteFile(path, valid);
      if (!testing_support::ResizeFile(path, uint64_t(100) << 30)) ADD_FAILURE() << "cannot resize " << path;
      break;
    case Kind::kOverLimit:
      WriteFile(path, valid + std::string(kLimit + 1 - valid.size(), '\n'));
      break;
    case Kind::kAtLimit:
      WriteFile(path, valid + std::string(kLimit - valid.size(), '\n'));
      break;
    case Kind::kFifo:
      return testing_support::MakeFifo(path);
    case Kind::kDirectory:
      MakeDirs(path);
      break;
  }
  return true;
}

// The setup file is unreadable unless it is a regular file within the limit;
// then the fallback is read, and without one the brand is unknown.
TEST_F(UserDataTest, SetupFilesThatCannotBeReadAreSkipped) {
  struct Case {
    const char* name;
    Kind primary;
    bool fallback;  // a valid Setup.xml.data beside it
    bool ok;
  } cases[] = {
      {"at the limit", Kind::kAtLimit, false, true},
      {"one byte over", Kind::kOverLimit, false, false},
      {"one byte over, fallback", Kind::kOverLimit, true, true},
      {"sparse 100 GB", Kind::kSparse100G, false, false},
      {"sparse 100 GB, fallback", Kind::kSparse100G, true, true},
      {"FIFO", Kind::kFifo, false, false},
      {"FIFO, fallback", Kind::kFifo, true, true},
      {"directory", Kind::kDirectory, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string appPath = dir() + "i" + std::to_string(n++) + "/Apps/Client/";
    MakeDirs(dir() + "i" + std::to_string(n - 1));
    if (!Place(appPath + "maintain/Setup.xml.benchmark", c.primary, SetupXml("0", "0", "0"))) continue;
    if (c.fallback) WriteSetup(appPath, SetupXml("0", "0", "0"), "Setup.xml.data");
    EXPECT_EQ(c.ok, Bounded(c.name, [&] { return Udp().init(appPath, "Client", -1, -1); })) << c.name;
  }
}

// The template is read only when it is a regular file within the limit;
// anything else fails init and writes nothing.
TEST_F(UserDataTest, TemplatesThatCannotBeReadFailInitAndWriteNothing) {
  const std::string line = "log4j.rootLogger=INFO\n";
  struct Case {
    const char* name;
    Kind kind;
    bool ok;
  } cases[] = {
      {"valid", Kind::kValid, true},
      {"at the limit", Kind::kAtLimit, true},
      {"one byte over", Kind::kOverLimit, false},
      {"sparse 100 GB", Kind::kSparse100G, false},
      {"FIFO", Kind::kFifo, false},
      {"directory", Kind::kDirectory, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string component = "C" + std::to_string(n++);
    const std::string appPath = dir() + component + "/Apps/Client/";
    MakeDirs(dir() + component);
    if (!Place(appPath + "maintain/log4cxx.properties.benchmark", c.kind, line)) continue;
    EXPECT_EQ(c.ok, Bounded(c.name, [&] { return Udp().init(appPath, component, 0, 0); })) << c.name;
    // The first init fills the component-path cache, so every file lands
    // in the first component's directory.
    EXPECT_EQ(c.ok, Exists(Udp().componentPath() + component + ".log4cxx.properties")) << c.name;
  }
}

// A component name is one path component: anything else is refused before
// the file system is touched. Windows would name another entry by a name
// with a trailing dot or space, or with a ':'.
TEST_F(UserDataTest, ComponentNamesMustBeOnePathComponent) {
  struct Case {
    std::string name;
    bool ok;
    bool okOnWindows;
  } cases[] = {
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"../../../../../../elsewhere/x", false, false},
      {"a/b", false, false},
      {"/abs", false, false},
      {"a\\b", false, false},
      {"..\\x", false, false},
      {std::string("x\0y", 3), false, false},
      {"...", true, false},
      {"Client.", true, false},
      {"Client ", true, false},
      {"C:x", true, false},
      {"a..b", true, true},
      {".hidden", true, true},
  };
  for (const Case& c : cases) {
    const bool ok = testing_support::kWindowsFileNames ? c.okOnWindows : c.ok;
    TempDir scratch;
    const std::string appPath = scratch.path() + "Apps/Client/";
    WriteSetup(appPath, SetupXml("0", "0", "0"));
    EXPECT_EQ(ok, Udp().init(appPath, c.name, 0, 0)) << c.name;
    // Refused: not even the data root is made, and the application
    // directory is still the first one.
    EXPECT_EQ(ok, Exists(scratch.path() + "UserData")) << c.name;
    if (!ok) {
      EXPECT_NE(appPath + "libssl-1_1.dll", Udp().getLibsslPath()) << c.name;
    }
  }
  EXPECT_FALSE(Exists(dir() + "elsewhere"));
}

// init says false when the component directory or the logging file it
// promises is not there.
TEST_F(UserDataTest, InitFailsWhenTheComponentDirectoryCannotBeMade) {
  EXPECT_FALSE(Udp().init(app(), std::string(300, 'c'), 0, 0));  // name too long
  EXPECT_EQ("", Udp().logPropertiesPath());

  // A data root the process may not write to. Root ignores permissions, so
  // that case needs an unprivileged user; Windows keeps a directory's
  // writers in its access list, which wine does not keep.
#ifndef _WIN32
  if (::geteuid() != 0) {
    MakeDirs(root());
    ::chmod(root().c_str(), 0555);
    EXPECT_FALSE(Udp().init(app(), "Client", 0, 0));
    ::chmod(root().c_str(), 0755);
  }
#endif
  EXPECT_TRUE(Udp().init(app(), "Client", 0, 0));
  EXPECT_EQ(root() + "Client/Client.log4cxx.properties", Udp().logPropertiesPath());
}

}  // namespace
}  // namespace userdata_test
