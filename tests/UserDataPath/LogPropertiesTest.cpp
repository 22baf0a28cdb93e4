#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Fixture.h"
#include "support/Platform.h"

namespace userdata_test {
namespace {

// Windows takes paths in the ANSI code page; its tests run under 936.
const char kNoCjk[] = "the local code page has no CJK ideographs";

class LogProperties : public UserDataTest {
 protected:
  std::string output() const { return root() + "Client/Client.log4cxx.properties"; }
  void WriteTemplate(const std::string& text) {
    MakeDirs(app() + "maintain");
    WriteFile(app() + "maintain/log4cxx.properties.benchmark", text);
  }
  std::string RLine() const { return "log4j.appender.R.File=" + root() + "Log/Client/Client.txt"; }
  std::string ErrorLine() const { return "log4j.appender.error.File=" + root() + "Log/Client/Client.Error.txt"; }
};

// There is no template here, so the accessor names the path even though no file is there.
TEST_F(LogProperties, PathIsInTheComponentDirectory) {
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  EXPECT_EQ(output(), Udp().logPropertiesPath());
}

TEST_F(LogProperties, GeneratedFromTheTemplateRewritingTheTwoFileKeys) {
  WriteTemplate(
      "# Client logging\n"
      "log4j.rootLogger=INFO, R, error\n"
      "log4j.appender.R.File=./Log/old.txt\n"
      "#log4j.appender.R.File=commented\n"
      "  log4j.appender.error.File=\n"
      "log4j.appender.R.File=a log4j.appender.error.File=b\n"
      "log4j.appender.R.MaxFileSize=10MB\n"
      "log4j.appender.Rx.File=untouched\n"
      "\n"
      "windows.line=1\r\n"
      "last=no line end");
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  EXPECT_EQ(
      "# Client logging\n"
      "log4j.rootLogger=INFO, R, error\n" +
          RLine() + "\n" + RLine() + "\n" + ErrorLine() + "\n" + ErrorLine() +
          "\n"
          "log4j.appender.R.MaxFileSize=10MB\n"
          "log4j.appender.Rx.File=untouched\n"
          "\n"
          "windows.line=1\r\n"
          "last=no line end\n",
      ReadFile(output()));
}

// A final line without an end gains one, but nothing is added after a line that has one: "\n\n"
// stays two blank lines, and an empty template gives an empty file.
TEST_F(LogProperties, EveryLineEndsWithALineEnd) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"empty", "", ""},
      {"three lines", "a=1\nb=2\nc=3\n", "a=1\nb=2\nc=3\n"},
      {"no final line end", "a=1\nb=2\nc=3", "a=1\nb=2\nc=3\n"},
      {"blank lines", "\n\n", "\n\n"},
  };
  // Names the components C0 to C3. With a single name, the file from the first case would be kept
  // and the later templates ignored.
  int n = 0;
  for (const Case& c : cases) {
    WriteTemplate(c.in);
    // A new component each time, so that a new file is generated.
    ASSERT_TRUE(Udp().init(app(), "C" + std::to_string(n++), 0, 0)) << c.name;
    EXPECT_EQ(c.out, ReadFile(Udp().logPropertiesPath())) << c.name;
  }
}

// Three steps: a file already present survives init, a removed one is generated again, and a later
// change to the template does not reach the generated file.
TEST_F(LogProperties, AnExistingFileIsNeverRewritten) {
  MakeDirs(root() + "Client");
  WriteFile(output(), "log4j.appender.R.File=/elsewhere/x.txt\n");
  WriteTemplate("log4j.appender.R.File=x\n");
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  EXPECT_EQ("log4j.appender.R.File=/elsewhere/x.txt\n", ReadFile(output()));

  std::filesystem::remove(output());
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  EXPECT_EQ(RLine() + "\n", ReadFile(output()));
  WriteTemplate("changed=1\n");
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  EXPECT_EQ(RLine() + "\n", ReadFile(output()));
}

// A missing template is not an error: init still succeeds and simply leaves no logging file.
TEST_F(LogProperties, NoFileWithoutATemplate) {
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  EXPECT_FALSE(Exists(output()));
}

TEST_F(LogProperties, ABlockedComponentDirectoryWritesNothingElsewhere) {
  MakeDirs(root());
  WriteFile(root() + "Client", "");
  WriteTemplate("a=1\n");
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir());
  EXPECT_FALSE(Udp().init(app(), "Client", 0, 0));
  const std::string answered = Udp().logPropertiesPath();
  std::filesystem::current_path(old);
  EXPECT_FALSE(Exists(dir() + "Client.log4cxx.properties"));
  EXPECT_EQ("", answered);  // not a name relative to the current directory

  // Once the directory can be made, the next init writes the file.
  std::filesystem::remove(root() + "Client");
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  EXPECT_EQ("a=1\n", ReadFile(output()));
}

TEST_F(LogProperties, AFailedWriteLeavesNoPartialFile) {
  WriteTemplate(std::string(4096, '#') + "\n");
  bool ok = true;
  {
    testing_support::FileSizeLimit full(100);  // "disk full" after 100 bytes
    if (!full.ok()) GTEST_SKIP() << "no file size limit here (Windows has none to make a disk full)";
    ok = Udp().init(app(), "Client", 0, 0);
  }
  EXPECT_FALSE(ok);  // the promised file is not there
  EXPECT_FALSE(Exists(output()));
  EXPECT_TRUE(std::filesystem::is_empty(root() + "Client"));  // no temporary left either

  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  EXPECT_EQ(std::string(4096, '#') + "\n", ReadFile(output()));
}

// Off the system drive, an application directory with CJK characters gets a
// ready-made file copied instead of one generated from the template.
TEST_F(LogProperties, CjkApplicationDirectoryCopiesTheReadyFile) {
  const std::string cjk = testing_support::LocalText("\xE5\xAE\xA2\xE6\x88\xB7");  // 客户
  if (cjk.empty()) GTEST_SKIP() << kNoCjk;
  const std::string cjkApp = dir() + cjk + "/Client/";
  const std::string relative = "../../UserData/Client/Client.log4cxx.properties";
  const std::string target = dir() + "UserData/Client/Client.log4cxx.properties";
  MakeDirs(cjkApp + "maintain");
  WriteFile(cjkApp + "maintain/log4cxx.properties.benchmark", "from=template\n");

  ASSERT_TRUE(Udp().init(cjkApp, "Client", 0, 0));  // no ready file yet
  EXPECT_FALSE(Exists(target));
  // The relative name only from the application directory, where it
  // reaches the file; from anywhere else the full name.
  EXPECT_EQ(target, Udp().logPropertiesPath());
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(testing_support::FsPath(cjkApp));
  const std::string fromApp = Udp().logPropertiesPath();
  std::filesystem::current_path(old);
  EXPECT_EQ(relative, fromApp);

  WriteFile(cjkApp + "Client.log4cxx.properties", "ready=1\n");
  ASSERT_TRUE(Udp().init(cjkApp, "Client", 0, 0));
  EXPECT_EQ("ready=1\n", ReadFile(target));

  WriteFile(cjkApp + "Client.log4cxx.properties", "ready=2\n");
  ASSERT_TRUE(Udp().init(cjkApp, "Client", 0, 0));
  EXPECT_EQ("ready=1\n", ReadFile(target));  // present: left alone
}

TEST_F(LogProperties, CjkOnTheSystemDriveUsesTheTemplate) {
  const std::string cjk = testing_support::LocalText("\xE5\xAE\xA2\xE6\x88\xB7");
  if (cjk.empty()) GTEST_SKIP() << kNoCjk;
  UseSystemDrive();
  const std::string cjkApp = dir() + cjk + "/Client/";
  MakeDirs(cjkApp + "maintain");
  WriteFile(cjkApp + "maintain/log4cxx.properties.benchmark", "from=template\n");
  ASSERT_TRUE(Udp().init(cjkApp, "Client", 0, 0));
  EXPECT_EQ(Udp().componentPath() + "Client.log4cxx.properties", Udp().logPropertiesPath());
  EXPECT_EQ("from=template\n", ReadFile(Udp().logPropertiesPath()));
}

TEST_F(LogProperties, AbremConfigIsCopiedOnlyWhenMissing) {
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  const std::string src = dir() + "src/";
  const std::string file = root() + "ABREM/AMRemConfig.xml";

  // init has made the directory, so it is removed to show that createABREMConfigFile makes it by
  // itself, even when the copy then fails.
  std::filesystem::remove_all(root() + "ABREM");
  EXPECT_FALSE(Udp().createABREMConfigFile(src));  // no source
  EXPECT_TRUE(IsDirectory(root() + "ABREM"));      // the directory stays

  MakeDirs(src);
  WriteFile(src + "AMRemConfig.xml", "<abrem v=\"1\"/>");
  EXPECT_TRUE(Udp().createABREMConfigFile(src));
  EXPECT_EQ("<abrem v=\"1\"/>", ReadFile(file));

  WriteFile(src + "AMRemConfig.xml", "<abrem v=\"2\"/>");
  // True means that a file is in place, not that one was copied: version 2 is offered and version
  // 1 stays.
  EXPECT_TRUE(Udp().createABREMConfigFile(src));
  EXPECT_EQ("<abrem v=\"1\"/>", ReadFile(file));

  std::filesystem::remove_all(root() + "ABREM");
  // With a regular file where the directory belongs, there is nowhere to put the copy.
  WriteFile(root() + "ABREM", "");
  EXPECT_FALSE(Udp().createABREMConfigFile(src));
}

// Where the library places a file of its own (the logging file from the
// template or as the ready-made copy, the ABREM file), what sits there
// decides: nothing gets the file, a regular file is kept as it is, and a
// symbolic link (to a file, dangling, to a directory) is left alone with
// nothing written through it, which counts as a file that cannot be placed.
TEST_F(LogProperties, ALinkWhereAFileGoesIsLeftAloneAndNeverWrittenThrough) {
  namespace fs = std::filesystem;
  const std::string cjk = testing_support::LocalText("\xE5\xAE\xA2\xE6\x88\xB7");
  const std::string cjkApp = dir() + (cjk.empty() ? "Cjk" : cjk) + "/Client/";  // same data root
  WriteTemplate("from=template\n");
  MakeDirs(dir() + "src");
  WriteFile(dir() + "src/AMRemConfig.xml", "<abrem/>");
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));  // settles the component directory

  struct Placer {
    const char* name;
    std::function<std::string(int n)> destination;
    std::function<bool(int n)> place;
    const char* placed;  // what a free destination receives
  };
  auto component = [](int n) { return "L" + std::to_string(n); };
  const Placer placers[] = {
      {"logging file from the template",
       [&](int n) { return root() + "Client/" + component(n) + ".log4cxx.properties"; },
       [&](int n) { return Udp().init(app(), component(n), 0, 0); }, "from=template\n"},
      {"ready-made logging file", [&](int n) { return root() + "Client/" + component(n) + ".log4cxx.properties"; },
       [&](int n) {
         WriteFile(cjkApp + component(n) + ".log4cxx.properties", "ready=1\n");
         return Udp().init(cjkApp, component(n), 0, 0);
       },
       "ready=1\n"},
      {"ABREM file", [&](int) { return root() + "ABREM/AMRemConfig.xml"; },
       [&](int) { return Udp().createABREMConfigFile(dir() + "src/"); }, "<abrem/>"},
  };

  enum class At { kNothing, kFile, kLinkToFile, kDanglingLink, kLinkToDirectory };
  struct Case {
    const char* name;
    At at;
    bool result;
  };
  const Case cases[] = {
      {"nothing", At::kNothing, true},
      {"regular file", At::kFile, true},
      {"link to a file", At::kLinkToFile, false},
      {"dangling link", At::kDanglingLink, false},
      {"link to a directory", At::kLinkToDirectory, false},
  };
  const std::string victim = dir() + "victim.txt", absent = dir() + "absent", victimDir = dir() + "victims/";
  MakeDirs(cjkApp + "maintain");
  MakeDirs(victimDir);
  std::string noLinks;
  const bool links = testing_support::SymlinksWork(dir(), &noLinks);
  int n = 0;
  for (const Placer& p : placers) {
    // The ready-made file is copied only into an application directory
    // with CJK characters.
    if (&p == &placers[1] && cjk.empty()) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ", " + c.name);
      ++n;
      const std::string dest = p.destination(n);
      fs::remove(dest);
      WriteFile(victim, "victim\n");
      ASSERT_EQ(0, ::chmod(victim.c_str(), 0640));
      struct stat before;
      ASSERT_EQ(0, ::stat(victim.c_str(), &before));
      std::string link;
      switch (c.at) {
        case At::kNothing:
          break;
        case At::kFile:
          WriteFile(dest, "mine\n");
          break;
        case At::kLinkToFile:
          link = victim;
          break;
        case At::kDanglingLink:
          link = absent;
          break;
        case At::kLinkToDirectory:
          link = victimDir;
          break;
      }
      if (!link.empty()) {
        if (!links) continue;
        std::string why;
        ASSERT_TRUE(testing_support::MakeSymlink(link, dest, &why)) << why;
      }

      EXPECT_EQ(c.result, p.place(n));
      if (!link.empty()) {
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(dest)));
        EXPECT_EQ(link, fs::read_symlink(dest).string());
      } else {
        EXPECT_EQ(c.at == At::kFile ? "mine\n" : p.placed, ReadFile(dest));
      }
      EXPECT_EQ("victim\n", ReadFile(victim));
      struct stat st;
      ASSERT_EQ(0, ::stat(victim.c_str(), &st));
      EXPECT_EQ(before.st_mode, st.st_mode);  // 0640 where files have modes
      EXPECT_FALSE(fs::exists(fs::symlink_status(absent)));
      EXPECT_TRUE(fs::is_empty(victimDir));
      // No temporary file is left beside the destination either.
      for (const auto& e : fs::directory_iterator(fs::path(dest).parent_path())) {
        EXPECT_EQ(std::string::npos, e.path().filename().string().find(".tmp")) << e.path();
      }
      fs::remove(dest);
    }
  }
  if (!links) GTEST_SKIP() << "the rows with a link: " << noLinks;
  if (cjk.empty()) GTEST_SKIP() << "the ready-made file: " << kNoCjk;
}

}  // namespace
}  // namespace userdata_test
