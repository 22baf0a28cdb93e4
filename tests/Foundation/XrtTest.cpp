/*
 * Runs the existence, directory creation and copy functions against a real directory tree. The
 * fixture builds a small tree before each test: a directory a/b and a file a/file.txt. Tests
 * append relative paths to its root, often with backslashes, then confirm the effect on disk
 * through separate helpers. Return codes are checked only as zero or nonzero, except in the
 * existence table, which expects exactly 0 or -1.
 */
#include "xrt/xrt_file.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

using testing_support::Exists;
using testing_support::IsDirectory;
using testing_support::MakeDirs;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

class Xrt : public testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(root() + "a/b");
    WriteFile(root() + "a/file.txt", "content");
  }
  // Must end in a separator, because callers append names directly.
  std::string root() const { return dir_.path(); }
  TempDir dir_;
};

TEST_F(Xrt, AccessFileAnswersExistence) {
  struct Case {
    std::string path;
    int expected;  // 0 exists, -1 missing
  } cases[] = {
      {"a", 0},
      {"a/", 0},
      {"a\\b", 0},
      {"a\\b\\", 0},
      {"a/file.txt", 0},
      {"a\\file.txt", 0},
      {"a/b/../file.txt", 0},
      {"a/missing/../file.txt", 0},  // ".." resolves lexically, as callers expect
      {"a/./b/.", 0},
      {"missing", -1},
      {"a/b/missing", -1},
      {"a/file.txt/x", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, XRT_AccessFile((root() + c.path).c_str(), 0)) << c.path;
  }
  // Kept out of the table, where the root prefix would turn an empty path into the root itself.
  EXPECT_NE(0, XRT_AccessFile("", 0));
  EXPECT_NE(0, XRT_AccessFile(nullptr, 0));
}

TEST_F(Xrt, MakeDirCreatesOneLevel) {
  struct Case {
    std::string path;
    bool ok;
    std::string check;  // directory expected afterwards
  } cases[] = {
      {"new", true, "new"},          {"a\\mixed\\", true, "a/mixed"},
      {"a/b/../c/", true, "a/c"},    {"x/y", false, ""},         // parent missing: one level per call
      {"a/file.txt/sub", false, ""}, {"a/file.txt", false, ""},  // a file is in the way
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ok, XRT_MakeDir((root() + c.path).c_str()) == 0) << c.path;
    if (c.ok) {
      EXPECT_TRUE(IsDirectory(root() + c.check)) << c.path;
    }
  }
  // The refused "x/y" must not have created its parent on the way.
  EXPECT_FALSE(Exists(root() + "x"));
  EXPECT_NE(0, XRT_MakeDir(""));
}

TEST_F(Xrt, CopyFileHonoursTheFailIfExistsFlag) {
  struct Case {
    const char* name;
    bool destinationExists;
    int failIfExists;
    bool ok;
    std::string content;  // destination afterwards
  } cases[] = {
      {"overwrite onto existing", true, 0, true, "content"},
      {"overwrite onto missing", false, 0, true, "content"},
      {"refuse onto existing", true, 1, false, "old"},
      {"refuse onto missing", false, 1, true, "content"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each row its own destination, so "refuse onto missing" never meets an
    // earlier row's copy. The call gets the backslash form; the helpers use the same path with
    // forward slashes.
    const std::string dst = root() + "a\\b\\copy" + std::to_string(n++) + ".txt";
    std::string native = dst;
    for (char& ch : native) {
      if (ch == '\\') ch = '/';
    }
    if (c.destinationExists) WriteFile(native, "old");
    EXPECT_EQ(c.ok, XRT_CopyFile((root() + "a/file.txt").c_str(), dst.c_str(), c.failIfExists) == 0) << c.name;
    // Read after a refusal too: "old" shows the existing file was left untouched.
    EXPECT_EQ(c.content, ReadFile(native)) << c.name;
  }
  // Nothing but the copies is left behind (no temporary files).
  int entries = 0;
  // The directory starts empty and n rose once per row, so four rows must leave exactly four
  // entries.
  for (auto& e : std::filesystem::directory_iterator(root() + "a/b")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(n, entries);
}

TEST_F(Xrt, CopyFileFailures) {
  EXPECT_NE(0, XRT_CopyFile((root() + "missing").c_str(), (root() + "dst").c_str(), 0));
  EXPECT_NE(0, XRT_CopyFile((root() + "a").c_str(), (root() + "dst").c_str(), 0));  // a directory
  EXPECT_NE(0, XRT_CopyFile((root() + "a/file.txt").c_str(), (root() + "nodir/dst").c_str(), 0));
  EXPECT_NE(0, XRT_CopyFile((root() + "a/file.txt").c_str(), (root() + "a/b").c_str(), 1));
  EXPECT_NE(0, XRT_CopyFile(nullptr, "x", 0));
  // Neither the missing source nor the directory source may leave a destination behind.
  EXPECT_FALSE(Exists(root() + "dst"));
}

}  // namespace
