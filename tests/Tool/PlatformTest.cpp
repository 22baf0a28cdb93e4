// The tool's platform layer against the real system: environment, files,
// and child processes (this program started again as the child). Plain
// checks rather than GoogleTest, so that it runs wherever the layer builds.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform.h"

namespace platform = cml::platform;

namespace {

// Counted in the parent only: a child leaves main through RunChild before any Check runs.
int passed = 0;
int failed = 0;

// A failure is recorded and the test goes on, so the code after a Check has to cope with the
// checked condition being false.
void Check(bool ok, const std::string& what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAIL: %s\n", what.c_str());
  }
}

const char kMode[] = "CML_PLATFORM_TEST_MODE";
const char kSetting[] = "CML_PLATFORM_TEST_SETTING";

// The child: "echo" prints each argument and the setting on a line of its
// own and exits 7; "sleep" waits long enough to be killed.
int RunChild(int argc, char** argv, const std::string& mode) {
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    // Reached only if nobody kills the child. The 0 lets TestChildKill tell a normal end from a
    // killed one.
    return 0;
  }
  // argv[0] is the program itself, so the arguments start at 1. An empty argument still prints
  // "arg:", which makes a dropped one show up in the output.
  for (int i = 1; i < argc; ++i) std::printf("arg:%s\n", argv[i]);
  const char* setting = std::getenv(kSetting);
  std::printf("setting:%s\n", setting != nullptr ? setting : "(unset)");
  return 7;
}

// Binary mode keeps CRLF as it stands in the file. A file that cannot be opened also reads as an
// empty string, which is why the check of MakeTempFile asks for Exists as well.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits at most 60 s for `child`; true with `*code` once it has ended.
bool WaitFor(platform::Child* child, int* code) {
  // The steady clock keeps the limit right when the system time is changed. After a timeout the
  // child is not killed here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (child->Poll(code)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool HasName(const std::string& name) {
  for (const std::string& n : platform::EnvironmentNames()) {
    if (n == name) return true;
  }
  return false;
}

void TestEnvironment() {
  Check(platform::SetEnv("CML_PLATFORM_TEST_A", "one two"), "SetEnv succeeds");
  const char* v = std::getenv("CML_PLATFORM_TEST_A");
  Check(v != nullptr && std::string(v) == "one two", "getenv sees SetEnv's value");
  Check(HasName("CML_PLATFORM_TEST_A"), "EnvironmentNames lists a set variable");
  platform::UnsetEnv("CML_PLATFORM_TEST_A");
  Check(std::getenv("CML_PLATFORM_TEST_A") == nullptr, "UnsetEnv removes the variable");
  Check(!HasName("CML_PLATFORM_TEST_A"), "EnvironmentNames drops a removed variable");
  platform::UnsetEnv("CML_PLATFORM_TEST_NEVER_SET");  // no error, no crash

  // What the demo does to forget a setting whatever case it was given in.
  platform::SetEnv("cml_Platform_Test_Mixed", "1");
  const std::string wanted = platform::CanonicalEnvName("CML_PLATFORM_TEST_MIXED");
  for (const std::string& name : platform::EnvironmentNames()) {
    if (platform::CanonicalEnvName(name) == wanted) platform::UnsetEnv(name);
  }
  // Where canonical names ignore case, the loop has matched cml_Platform_Test_Mixed with
  // CML_PLATFORM_TEST_MIXED and removed it. Where case counts, the two names differ, the loop
  // leaves the variable set and the check passes on casesDiffer; the UnsetEnv at the end then
  // cleans up.
  const bool casesDiffer = platform::CanonicalEnvName("a") != platform::CanonicalEnvName("A");
  Check(casesDiffer || std::getenv("cml_Platform_Test_Mixed") == nullptr,
        "a variable is found by its canonical name and removed");
  platform::UnsetEnv("cml_Platform_Test_Mixed");
}

struct PathCase {
  std::string path;
  bool directory;
  bool exists;
};

void TestFiles() {
  const std::string dir = platform::MakeTempDirectory("cml-platform-test");
  Check(!dir.empty() && platform::IsDirectory(dir), "MakeTempDirectory makes a directory");
  const std::string other = platform::MakeTempDirectory("cml-platform-test");
  Check(!other.empty() && other != dir, "MakeTempDirectory makes a fresh one each time");
  const std::string file = platform::MakeTempFile("cml-platform-test");
  Check(!file.empty() && platform::Exists(file) && !platform::IsDirectory(file) && ReadFile(file).empty(),
        "MakeTempFile makes an empty file");
  const std::string file2 = platform::MakeTempFile("cml-platform-test");
  Check(!file2.empty() && file2 != file, "MakeTempFile makes a fresh one each time");
  std::remove(file2.c_str());

  std::vector<PathCase> cases = {
      {dir, true, true}, {file, false, true}, {dir + "/missing", false, false}, {"", false, false}};
  // kPathSeparators is read as a NUL-terminated list of characters: "/" adds the one row dir +
  // "/", two separators add two rows. A trailing separator must not change the answers.
  for (const char* s = platform::kPathSeparators; *s != '\0'; ++s) {
    cases.push_back({dir + *s, true, true});
  }
  // A drive letter alone is its root, not the drive's current directory.
  if (std::string(platform::kPathSeparators).find('\\') != std::string::npos) {
    cases.push_back({"C:", true, true});
    cases.push_back({"C:/", true, true});
  }
  for (const PathCase& c : cases) {
    Check(platform::IsDirectory(c.path) == c.directory, "IsDirectory('" + c.path + "')");
    Check(platform::Exists(c.path) == c.exists, "Exists('" + c.path + "')");
  }

  const std::string sub = dir + "/sub";
  // The order matters: the EEXIST check needs the directory made here. MakeDirectory makes a
  // single level, so dir + "/no/sub" fails because "no" is missing.
  Check(platform::MakeDirectory(sub) == 0 && platform::IsDirectory(sub), "MakeDirectory makes one");
  Check(platform::MakeDirectory(sub) == EEXIST, "MakeDirectory of an existing one: EEXIST");
  Check(platform::MakeDirectory(dir + "/no/sub") == ENOENT, "MakeDirectory without parent: ENOENT");
  Check(platform::CheckCanCreateIn(dir) == 0, "CheckCanCreateIn of one's own directory");
  Check(platform::CheckCanCreateIn(dir + "/missing") != 0, "CheckCanCreateIn of a missing one");
  const size_t nameMax = platform::NameMax(dir);
  Check(nameMax == 0 || nameMax >= 14, "NameMax is unknown or plausible");
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing and ending the run before the
  // results are printed.
  for (const std::string& p : {dir, other}) std::filesystem::remove_all(p, ec);
  std::remove(file.c_str());
}

// Arguments that a command line has to carry unchanged: spaces, quotes and
// backslashes, a trailing backslash before the closing quote, nothing.
void TestChildArguments(const std::string& self) {
  const std::vector<std::string> args = {"plain",     "two words",       "C:\\Program Files\\Client\\",
                                         "a\"b",      "back\\\\\"slash", "",
                                         "tab\there", "end\\",           "/tmp/x y/"};
  std::vector<std::string> argv = {self};
  argv.insert(argv.end(), args.begin(), args.end());
  // Differs from the value given to Start, so the comparison at the end also shows that Start's
  // pair overrides an inherited variable: "setting:parent" would fail it.
  platform::SetEnv(kSetting, "parent");
  const std::string output = platform::MakeTempFile("cml-platform-child");
  platform::Child child;
  Check(child.Start(argv, {{kMode, "echo"}, {kSetting, "child"}}, output), "Start the echo child");
  int code = -1;
  Check(WaitFor(&child, &code), "the echo child ends");
  Check(code == 7, "the child's exit status arrives: " + std::to_string(code));
  int again = -1;
  // POSIX hands out the exit status of an ended child only once, so Poll has to remember it.
  // Starting at -1 keeps an unwritten result from passing as 7.
  Check(child.Poll(&again) && again == 7, "Poll after the end gives the same answer");
  std::string expected;
  for (const std::string& a : args) expected += "arg:" + a + "\n";
  expected += "setting:child\n";
  std::string got = ReadFile(output);
  // A text-mode stdout ends lines with CRLF.
  for (std::string::size_type p; (p = got.find("\r\n")) != std::string::npos;) got.erase(p, 1);
  Check(got == expected, "the child got its arguments and setting:\n" + got);
  std::remove(output.c_str());
  platform::UnsetEnv(kSetting);
}

void TestChildKill(const std::string& self) {
  const std::string output = platform::MakeTempFile("cml-platform-child");
  platform::Child child;
  Check(child.Start({self}, {{kMode, "sleep"}}, output), "Start the sleeping child");
  int code = 0;
  Check(!child.Poll(&code), "a sleeping child has not ended");
  child.Kill();
  // Poll is asked once, without WaitFor, so Kill must not return before the end of the child can
  // be seen.
  Check(child.Poll(&code) && code != 0, "a killed child has ended, not with 0");
  std::remove(output.c_str());

  platform::Child missing;
  // Start itself has to report that the program cannot be run; a child that starts and then ends
  // with an error would not pass.
  Check(!missing.Start({self + ".missing"}, {}, output), "Start of a missing program fails");
  std::remove(output.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Has to stay ahead of the tests: a child that went on to them would start children of its own.
  // Any mode but "sleep" behaves as "echo".
  if (const char* mode = std::getenv(kMode)) return RunChild(argc, argv, mode);
  const std::string self = platform::SelfPath();
  TestEnvironment();
  TestFiles();
  TestChildArguments(self);
  TestChildKill(self);
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
