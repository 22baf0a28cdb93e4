// What only Windows does: user folders read wide and converted to the OEM
// code page, text in the ANSI code page, the dump search, the consent file
// replaced across processes, reparse points, owners and access lists.
// Runs under wine once per code page (LC_ALL); rows for another code page
// are skipped.

#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EventUpload/Delivery/UsageConsent.h"
#include "EventUpload/EventUploadMgr.h"
#include "EventUpload/Outbox/OutboxStore.h"
#include "Proto/XmlProto.h"
#include "Runtime/Env.h"
#include "Runtime/FileCheck.h"
#include "UserDataPath/UserDataPath.h"

namespace comm_methodlib {
namespace {

namespace fs = std::filesystem;

// A fresh directory below the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    m_path = fs::path(base) / ("cmlwin-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(s_count++));
    fs::create_directories(m_path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  // Narrow, with '/' separators, as the library's callers pass paths.
  std::string Path(const std::string& name = "") const {
    std::string p = m_path.generic_string();
    return name.empty() ? p + "/" : p + "/" + name;
  }

 private:
  static int s_count;
  fs::path m_path;
};
int TempDir::s_count = 0;

void SetWideEnv(const wchar_t* name, const std::wstring& value) { ::_wputenv_s(name, value.c_str()); }

CUserDataPath& Paths() { return Base::CSingleton<CUserDataPath>::Instance(); }

// --- User folders and code pages -------------------------------------------

struct FolderRow {
  UINT oemCodePage;            // the row holds under this OEM code page only
  const wchar_t* profile;      // USERPROFILE
  const wchar_t* systemDrive;  // SYSTEMDRIVE
  std::string wantProfile;     // getOSUserPath(true), OEM bytes
  std::string wantPublic;      // getOSUserPath(false)
  std::string appDir;          // isSystemPath of this path
  bool onSystemDrive;
};

TEST(WindowsPaths, UserFoldersAreReadWideAndGivenInTheOemCodePage) {
  const FolderRow rows[] = {
      {437, L"C:\\users\\J\u00f6rg", L"C:", "C:\\users\\J\x94rg", "C:/Users/Public", "C:\\Program Files\\Client\\",
       true},
      {437, L"D:\\Profiles\\ann", L"D:", "D:\\Profiles\\ann", "D:/Users/Public", "C:\\Client\\", false},
      {437, L"C:\\users\\a", L"C:", "C:\\users\\a", "C:/Users/Public", "c:\\Client\\", false},
      {936, L"C:\\users\\\u5f20\u4e09", L"C:", "C:\\users\\\xD5\xC5\xC8\xFD", "C:/Users/Public",
       "C:\\Program Files\\Client\\", true},
      {936, L"C:\\users\\J\u00f6rg", L"E:", "C:\\users\\J?rg", "E:/Users/Public", "E:\\\xD6\xD0\\", true},
  };
  int checked = 0;
  for (const FolderRow& row : rows) {
    if (row.oemCodePage != ::GetOEMCP()) continue;
    SCOPED_TRACE(row.wantProfile);
    SetWideEnv(L"USERPROFILE", row.profile);
    SetWideEnv(L"SYSTEMDRIVE", row.systemDrive);
    EXPECT_EQ(Paths().getOSUserPath(true), row.wantProfile);
    EXPECT_EQ(Paths().getOSUserPath(false), row.wantPublic);
    EXPECT_EQ(Paths().isSystemPath(row.appDir), row.onSystemDrive);
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no rows for OEM code page " << ::GetOEMCP();
  // Longer than the 260-character buffer: no path.
  SetWideEnv(L"USERPROFILE", L"C:\\" + std::wstring(300, L'a'));
  EXPECT_EQ(Paths().getOSUserPath(true), "");
  SetWideEnv(L"SYSTEMDRIVE", L"C:");
}

struct TextRow {
  UINT ansiCodePage;
  std::string text;  // bytes in that code page
  bool chinese;
};

TEST(WindowsPaths, ChineseIsFoundInTheAnsiCodePage) {
  const TextRow rows[] = {
      {936, "\xD6\xD0", true},                // GBK for U+4E2D
      {936, "D:\\\xB9\xA4\xBE\xDF\\", true},  // GBK for U+5DE5 U+5177
      {936, "abc", false},
      {1252, "\xD6\xD0", false},  // two Latin-1 letters
      {1252, "C:\\Program Files\\", false},
  };
  int checked = 0;
  for (const TextRow& row : rows) {
    if (row.ansiCodePage != ::GetACP()) continue;
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Paths().containChinese(row.text), row.chinese);
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no rows for ANSI code page " << ::GetACP();
}

// The data root of an installation on the system drive, as init settles it.
TEST(WindowsPaths, DataRootOfAnInstallationOnTheSystemDrive) {
  SetWideEnv(L"SYSTEMDRIVE", L"C:");
  EXPECT_TRUE(Paths().init("C:\\Program Files\\Client\\", "Viewer", 0, 0));
  EXPECT_EQ(Paths().rootPath(), "C:/Users/Public/Korvex-5800 Varnok/UserData/");
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A setup file written in a code page that libxml2 without iconv does not
// know is read through the library's own handlers.
TEST(WindowsPaths, SetupFilesInTheLocalCodePageAreRead) {
  struct Row {
    const char* declared;
    std::string name;  // bytes in that code page
    std::string utf8;  // the same text as the document writes it back (UTF-8)
  };
  const Row rows[] = {
      {"GBK", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},  // U+4E2D U+6587
      {"gb2312", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"windows-1252", "J\xF6rg", "J\xC3\xB6rg"},
      // Longer than libxml2's input chunks, odd-aligned: characters cut
      // at a chunk's end wait for the next.
      {"GBK", "a" + Repeat("\xD6\xD0", 9000), "a" + Repeat("\xE4\xB8\xAD", 9000)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.declared);
    const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"") + row.declared + "\"?><Configs><Name>" +
                            row.name + "</Name><Translator><Value>1</Value></Translator></Configs>";
    proto::CXmlProto doc;
    ASSERT_TRUE(doc.set_str(xml));
    EXPECT_EQ(doc.get_int("/Configs/Translator/Value", 0), 1);
    EXPECT_NE(doc.get_str(0).find("<Name>" + row.utf8 + "</Name>"), std::string::npos);
  }
}

// --- Crash dumps -------------------------------------------------------------

TEST(WindowsDumps, TheSearchFindsFilesOnly) {
  TempDir dir;
  CEventUploadMgr& mgr = Base::CSingleton<CEventUploadMgr>::Instance();
  const std::string native = fs::path(dir.Path()).make_preferred().string();
  fs::create_directory(dir.Path("x.dmp"));
  struct Row {
    const char* add;  // a file made before the question, or nullptr
    std::string dumpDir;
    bool want;
  };
  const Row rows[] = {
      {nullptr, native, false},  // only a directory named x.dmp
      {nullptr, native + "\\missing", false},
      {"A.DMP", native, true},      // the search ignores case
      {nullptr, dir.Path(), true},  // a trailing '/' before the "\*.dmp"
      {nullptr, dir.Path("x.dmp"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dumpDir);
    if (row.add != nullptr) std::ofstream(dir.Path(row.add)) << "dump";
    EXPECT_EQ(mgr.isCreateCrashDump(row.dumpDir), row.want);
  }
}

// --- The consent file across processes ---------------------------------------

// Runs this executable again on one test, with an extra environment entry.
int RunChild(const char* test, const std::string& env) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring name(env.begin(), env.begin() + static_cast<long>(env.find('=')));
  const std::string value = env.substr(env.find('=') + 1);
  ::SetEnvironmentVariableW(name.c_str(), std::wstring(value.begin(), value.end()).c_str());
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + std::wstring(test, test + strlen(test));
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi;
  if (!::CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  ::WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  ::SetEnvironmentVariableW(name.c_str(), nullptr);
  return static_cast<int>(code);
}

TEST(WindowsConsent, ChildReadsTheChoice) {
  const char* path = std::getenv("CML_CONSENT_FILE");
  if (path == nullptr) GTEST_SKIP() << "run by ChoiceReplacedIsReadByTheNextProcess";
  bool usable = false;
  EXPECT_EQ(CUsageConsent::ReadFile(path, &usable), Consent::Revoked);
  EXPECT_TRUE(usable);
}

TEST(WindowsConsent, ChoiceReplacedIsReadByTheNextProcess) {
  TempDir dir;
  const std::string file = dir.Path("UsageConsent");
  ASSERT_TRUE(CUsageConsent::WriteFile(file, Consent::Given));
  // A second write replaces the first: Windows' rename would refuse.
  ASSERT_TRUE(CUsageConsent::WriteFile(file, Consent::Revoked));
  EXPECT_EQ(RunChild("WindowsConsent.ChildReadsTheChoice", "CML_CONSENT_FILE=" + file), 0);
  // Nothing left beside it.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.Path())) entries += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1);
}

// --- Links, owners and access ------------------------------------------------

// The access list of `path`: how many entries, and whether one grants this
// process's user.
void ReadAccess(const std::string& path, int* entries, bool* grantsUser) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  *entries = -1;
  *grantsUser = false;
  if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd) != ERROR_SUCCESS) {
    return;
  }
  HANDLE token;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<unsigned char> user(256);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
  ::CloseHandle(token);
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  *entries = dacl == nullptr ? 0 : dacl->AceCount;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        ::EqualSid(reinterpret_cast<PSID>(&ace->SidStart), me)) {
      *grantsUser = true;
    }
  }
  ::LocalFree(sd);
}

// Whether this system keeps an access list set on a file (wine shows one
// made from the Unix mode instead).
bool KeepsAccessLists(const TempDir& dir) {
  const std::string probe = dir.Path("probe");
  std::ofstream(probe) << "";
  runtime::File file;
  std::string why;
  if (runtime::OpenFile(probe, runtime::OpenHow::kReadWrite, &file, &why) != runtime::FileCheck::kOk ||
      !file.RestrictToOwner(&why)) {
    return false;
  }
  file.Close();
  int entries = 0;
  bool grantsUser = false;
  ReadAccess(probe, &entries, &grantsUser);
  return entries == 1 && grantsUser;
}

TEST(WindowsFiles, TheOutboxAndTheConsentFileAreThisUsersAlone) {
  TempDir dir;
  if (!KeepsAccessLists(dir)) GTEST_SKIP() << "this system does not keep a file's access list (wine)";
  COutboxStore store(dir.Path("UsageSpool.db"), OutboxLimits());
  ASSERT_TRUE(store.Open(true));
  ASSERT_TRUE(CUsageConsent::WriteFile(dir.Path("UsageConsent"), Consent::Given));
  for (const char* name : {"UsageSpool.db", "UsageSpool.db-wal", "UsageConsent"}) {
    SCOPED_TRACE(name);
    int entries = 0;
    bool grantsUser = false;
    ReadAccess(dir.Path(name), &entries, &grantsUser);
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(grantsUser);
  }
}

TEST(WindowsFiles, AReparsePointIsRefusedForTheOutbox) {
  TempDir dir;
  std::ofstream(dir.Path("elsewhere.db")) << "";
  const std::wstring link = fs::path(dir.Path("UsageSpool.db")).make_preferred().wstring();
  const std::wstring target = fs::path(dir.Path("elsewhere.db")).make_preferred().wstring();
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic link could be made here (error " << ::GetLastError() << ")";
  }
  const DWORD seen = ::GetFileAttributesA(dir.Path("UsageSpool.db").c_str());
  if (seen == INVALID_FILE_ATTRIBUTES || (seen & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system shows the link as the file it points to (wine's links are the build machine's)";
  }
  std::string why;
  EXPECT_EQ(runtime::CheckRegularFile(dir.Path("UsageSpool.db"), runtime::FileOwner::kAnyUser, &why),
            runtime::FileCheck::kRefused);
  COutboxStore store(dir.Path("UsageSpool.db"), OutboxLimits());
  EXPECT_FALSE(store.Open(true));
  EXPECT_EQ(fs::file_size(dir.Path("elsewhere.db")), 0u);  // nothing written through the link
}

TEST(WindowsFiles, AnotherUsersFileIsRefused) {
  TempDir dir;
  const std::string file = dir.Path("UsageConsent");
  std::ofstream(file) << "given\n";
  PSID other = nullptr;
  ::ConvertStringSidToSidA("S-1-5-21-1-2-3-1001", &other);
  const DWORD rc = ::SetNamedSecurityInfoA(const_cast<char*>(file.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                           other, nullptr, nullptr, nullptr);
  ::LocalFree(other);
  std::string why;
  const runtime::FileCheck check = runtime::CheckRegularFile(file, runtime::FileOwner::kThisUser, &why);
  if (rc != ERROR_SUCCESS || check == runtime::FileCheck::kOk) {
    GTEST_SKIP() << "the file's owner could not be changed here (error " << rc << ")";
  }
  EXPECT_EQ(check, runtime::FileCheck::kRefused);
  EXPECT_EQ(why, "it belongs to another user");
  bool usable = true;
  EXPECT_EQ(CUsageConsent::ReadFile(file, &usable), Consent::Unknown);
  EXPECT_FALSE(usable);
}

TEST(WindowsFiles, ReplaceAndNoReplaceMoves) {
  TempDir dir;
  std::ofstream(dir.Path("a")) << "new";
  std::ofstream(dir.Path("b")) << "old";
  std::string why;
  EXPECT_EQ(runtime::MoveNoReplace(dir.Path("a"), dir.Path("b"), &why), runtime::MoveResult::kTargetExists);
  EXPECT_TRUE(runtime::MoveReplacing(dir.Path("a"), dir.Path("b"), &why)) << why;
  std::string text;
  std::ifstream(dir.Path("b")) >> text;
  EXPECT_EQ(text, "new");
  EXPECT_TRUE(runtime::RemoveFile(dir.Path("b"), &why));
  EXPECT_TRUE(runtime::RemoveFile(dir.Path("b"), &why));  // nothing there: still true
}

}  // namespace
}  // namespace comm_methodlib
