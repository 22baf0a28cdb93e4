#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EventUpload/EventUploadMgr.h"
#include "support/LogCapture.h"
#include "support/Platform.h"
#include "support/TempDir.h"

namespace {

using comm_methodlib::CEventUploadMgr;
using testing_support::MakeDirs;
using testing_support::TempDir;
using testing_support::WriteFile;

CEventUploadMgr& Mgr() { return Base::CSingleton<CEventUploadMgr>::Instance(); }

// One entry of a dump directory, made for real.
struct Entry {
  enum Kind { kFile, kDir, kLink } kind;
  std::string name;
  // Left empty for files and directories, where Make does not look at it.
  std::string target;  // for links, relative to the dump directory
};

// False when the system makes no link here (`*why` says so).
bool Make(const std::string& dir, const Entry& e, std::string* why) {
  switch (e.kind) {
    case Entry::kFile:
      WriteFile(dir + e.name, "MDMP");
      break;
    case Entry::kDir:
      MakeDirs(dir + e.name);
      break;
    case Entry::kLink:
      return testing_support::MakeSymlink(e.target, dir + e.name, why);
  }
  return true;
}

TEST(CrashDump, FindsDumpFilesInTheDirectory) {
  // Windows searches with "*.dmp", which also matches a longer suffix that
  // begins with "dmp" where the volume keeps 8.3 short names (wine acts as
  // one that does): there such a name may count either way.
  enum Expected { kNo, kYes, kNoOrOnWindowsEither };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    Expected expected;
  };
  const std::vector<Case> cases = {
      {"empty directory", {}, kNo},
      {"other files only", {{Entry::kFile, "a.txt", ""}, {Entry::kFile, "dump", ""}}, kNo},
      {"a directory named x.dmp", {{Entry::kDir, "x.dmp", ""}}, kNo},
      {"directory x.dmp and file a.dmp", {{Entry::kDir, "x.dmp", ""}, {Entry::kFile, "a.dmp", ""}}, kYes},
      {"upper case A.DMP", {{Entry::kFile, "A.DMP", ""}}, kYes},
      {"mixed case b.DmP", {{Entry::kFile, "b.DmP", ""}}, kYes},
      {"name .dmp alone", {{Entry::kFile, ".dmp", ""}}, kYes},
      {"name with spaces", {{Entry::kFile, "crash 1.dmp", ""}}, kYes},
      {"suffix not at the end", {{Entry::kFile, "a.dmp.txt", ""}}, kNo},
      {"longer suffix a.dmpx", {{Entry::kFile, "a.dmpx", ""}}, kNoOrOnWindowsEither},
      {"longer suffix a.dmp~", {{Entry::kFile, "a.dmp~", ""}}, kNoOrOnWindowsEither},
      {"near misses", {{Entry::kFile, "admp", ""}, {Entry::kFile, "a.dm", ""}, {Entry::kFile, "a_dmp", ""}}, kNo},
      {"dump only in a subdirectory", {{Entry::kDir, "sub", ""}, {Entry::kFile, "sub/a.dmp", ""}}, kNo},
      {"link to a file", {{Entry::kFile, "real.bin", ""}, {Entry::kLink, "l.dmp", "real.bin"}}, kYes},
      {"link to a directory", {{Entry::kDir, "d", ""}, {Entry::kLink, "l.dmp", "d"}}, kNo},
      {"dangling link", {{Entry::kLink, "l.dmp", "gone.dmp"}}, kNo},
  };
  std::string noLinks;
  for (const Case& c : cases) {
    TempDir dir;
    bool made = true;
    for (const Entry& e : c.entries) made = made && Make(dir.path(), e, &noLinks);
    if (!made || (c.expected == kNoOrOnWindowsEither && testing_support::kWindowsFileNames)) continue;
    const std::string withSlash = dir.path();
    const std::string withoutSlash = withSlash.substr(0, withSlash.size() - 1);
    EXPECT_EQ(c.expected == kYes, Mgr().isCreateCrashDump(withSlash)) << c.name << " (with '/')";
    EXPECT_EQ(c.expected == kYes, Mgr().isCreateCrashDump(withoutSlash)) << c.name << " (without '/')";
  }
  if (!noLinks.empty()) GTEST_SKIP() << "the rows with a link: " << noLinks;
}

TEST(CrashDump, DirectoryThatCannotBeListedHasNoDump) {
  TempDir dir;
  // A real dump lies next to the missing paths, so an implementation that fell back to the parent
  // directory would be caught. It also serves as a path that has the right suffix but cannot be
  // listed.
  WriteFile(dir.path() + "a.dmp", "MDMP");
  const std::string paths[] = {
      "",
      dir.path() + "missing",
      dir.path() + "missing/",
      dir.path() + "a.dmp",  // a file, not a directory
      dir.path() + "a.dmp/",
  };
  for (const std::string& p : paths) EXPECT_FALSE(Mgr().isCreateCrashDump(p)) << p;
}

class CrashDumpPolicy : public testing::Test {
 protected:
  // Writes the text as the policy and asks about it at once. The same file name is used for each
  // case, so WriteFile has to replace the earlier content completely.
  bool Allows(const std::string& text, const std::string& model) {
    const std::string path = dir_.path() + "policy.ini";
    WriteFile(path, text);
    return Mgr().isCrashDumpUpLoad(path, model);
  }
  TempDir dir_;
};

// The model is searched for as plain, case-sensitive text in the Value key of section [Model], not
// compared with the list's entries. In "A100,B200" the model "0,B" is therefore found at index 3,
// across the comma.
TEST_F(CrashDumpPolicy, AnswersFromModelValue) {
  struct Case {
    const char* name;
    std::string text;
    std::string model;
    bool expected;
  };
  const std::string list = "[Model]\nValue=A100,B200\n";
  // An empty model is contained in any value, even an empty one, so those cases turn on whether
  // the key exists at all. The expectations about trimming and line ends work the same way: "A100"
  // is stored without its tab or CR, so a model that includes one is not found.
  const std::vector<Case> cases = {
      {"listed model", list, "B200", true},
      {"first listed model", list, "A100", true},
      {"substring of an entry", list, "100", true},
      {"substring across entries", list, "0,B", true},
      {"whole value", list, "A100,B200", true},
      {"not listed", list, "C300", false},
      {"case-sensitive", list, "a100", false},
      {"longer than the value", list, "A100,B200,C300", false},
      {"empty model, value present", list, "", true},
      {"empty model, empty value", "[Model]\nValue=\n", "", true},
      {"empty model, no Value key", "[Model]\nOther=A100\n", "", false},
      {"Value in another section", "[Other]\nValue=A100\n", "A100", false},
      {"header with spaces", "[ Model ]\nValue=A100\n", "A100", false},
      {"header in lower case", "[model]\nValue=A100\n", "A100", false},
      {"key in lower case", "[Model]\nvalue=A100\n", "A100", false},
      {"key with inner space", "[Model]\nVal ue=A100\n", "A100", false},
      {"Value before any header", "Value=A100\n[Model]\nOther=1\n", "A100", false},
      {"later Value wins", "[Model]\nValue=A100\nValue=B200\n", "B200", true},
      {"earlier Value overridden", "[Model]\nValue=A100\nValue=B200\n", "A100", false},
      {"section continued later", "[Model]\nValue=A100\n[Other]\nValue=B200\n[Model]\nX=1\n", "A100", true},
      {"; comment", "[Model]\n; Value=X\n", "X", false},
      {"# comment", "[Model]\n# Value=X\n", "X", false},
      {"no inline comment", "[Model]\nValue = A100 ; X\n", "X", true},
      {"value trimmed", "[Model]\nValue = \tA100\t \n", "A100\t", false},
      {"CRLF file", "[Model]\r\nValue=A100\r\n", "A100", true},
      {"CR dropped with LF", "[Model]\r\nValue=A100\r\n", "A100\r", false},
      {"no final line feed", "[Model]\nValue=A100", "A100", true},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[Model]\r\nValue=A100\r\n", "A100", true},
      {"empty file", "", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Allows(c.text, c.model)) << c.name << ": model '" << c.model << "'";
  }
}

TEST_F(CrashDumpPolicy, UnreadableFileAllowsNothing) {
  MakeDirs(dir_.path() + "sub");
  // The empty model is the sharper probe: it would be allowed if an unreadable file were treated
  // as having an empty Value instead of none.
  for (const std::string& p : {std::string(), dir_.path() + "missing.ini", dir_.path() + "sub"}) {
    EXPECT_FALSE(Mgr().isCrashDumpUpLoad(p, "")) << p;
    EXPECT_FALSE(Mgr().isCrashDumpUpLoad(p, "A100")) << p;
  }
}

// Many crash handlers may ask at once: every thread must get the right
// answers, and neither question may log.
TEST(CrashDumpThreads, ConcurrentQuestionsAgreeAndLogNothing) {
  TempDir dir;
  MakeDirs(dir.path() + "dumps");
  // A directory with a dump's name: the answer for "empty" must stay false although a name
  // matches.
  MakeDirs(dir.path() + "empty/x.dmp");
  WriteFile(dir.path() + "dumps/crash.DMP", "MDMP");
  WriteFile(dir.path() + "policy.ini", "[Model]\r\nValue=A100,B200\r\n");
  testing_support::LogCapture log;
  CEventUploadMgr& mgr = Mgr();

  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed. With vector<bool> neighbouring
  // flags would share a byte and the threads would race.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop goes on changing t while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Negated questions expect true and the others false, so each wrong answer adds one, up to
        // 1200 per thread (6 questions, 200 rounds).
        wrong[t] += !mgr.isCreateCrashDump(dir.path() + "dumps");
        wrong[t] += mgr.isCreateCrashDump(dir.path() + "empty/");
        wrong[t] += mgr.isCreateCrashDump(dir.path() + "missing");
        wrong[t] += !mgr.isCrashDumpUpLoad(dir.path() + "policy.ini", "B200");
        wrong[t] += mgr.isCrashDumpUpLoad(dir.path() + "policy.ini", "C300");
        wrong[t] += mgr.isCrashDumpUpLoad(dir.path() + "missing.ini", "");
      }
    });
  }
  // Joining first makes the counters final and ensures that no question is still running when the
  // log is read.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(0, wrong[t]) << "thread " << t;
  EXPECT_EQ("", log.text());
}

}  // namespace
