// The Windows side of Runtime/Env.h. Paths are converted from the ANSI
// code page (the local code page of the narrow API) and the wide API used
// throughout. Reparse points are opened as themselves
// (FILE_FLAG_OPEN_REPARSE_POINT) and then refused, never followed.

#include "Runtime/Env.h"

#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

namespace comm_methodlib {
namespace runtime {
namespace {

const char kReparsePoint[] = "it is a symbolic link or another reparse point";
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Handle(const File& file) { return reinterpret_cast<HANDLE>(file.Native()); }

// Converts in two calls, the first only asking for the length in wide characters. Empty input
// returns early because MultiByteToWideChar fails for a length of 0; a failed conversion also
// gives an empty string.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

// System messages end in a period and a line break: "Access is denied.\r\n" comes back as "Access
// is denied", ready to stand inside a longer message. A code without a message gives "Windows
// error" and its number.
std::string ErrorText(DWORD code) {
  char* text = nullptr;
  const DWORD n =
      ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n > 0 ? std::string(text, n) : "Windows error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The token's user and its default owner for new objects (an administrator's
// files may be owned by the Administrators group): a file of this user is
// owned by either.
struct TokenSids {
  // Raw answers of GetTokenInformation: each starts with a structure whose SID pointer leads into
  // the same buffer, so the SIDs are valid only while these vectors live unchanged.
  std::vector<unsigned char> user, owner;
};

bool ReadTokenSids(TokenSids* sids) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  // Asks twice per kind: with no buffer the first call only reports the size, which varies with
  // the length of the SID.
  auto read = [token](TOKEN_INFORMATION_CLASS kind, std::vector<unsigned char>* out) {
    DWORD size = 0;
    ::GetTokenInformation(token, kind, nullptr, 0, &size);
    out->resize(size);
    return size > 0 && ::GetTokenInformation(token, kind, out->data(), size, &size);
  };
  const bool ok = read(TokenUser, &sids->user) && read(TokenOwner, &sids->owner);
  ::CloseHandle(token);
  return ok;
}

PSID UserSid(TokenSids& sids) { return reinterpret_cast<TOKEN_USER*>(sids.user.data())->User.Sid; }

// False as well when there is no owner or the token cannot be read, so doubt does not count as
// ownership.
bool OwnedByThisUser(PSID owner) {
  TokenSids sids;
  if (owner == nullptr || !ReadTokenSids(&sids)) return false;
  return ::EqualSid(owner, UserSid(sids)) ||
         ::EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(sids.owner.data())->Owner);
}

// A protected access list that grants this user full access and nobody
// else anything: the Windows form of mode 0600.
struct OwnerOnly {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The list that Dacl returns lies inside the descriptor and ends with it, so this object must
  // outlive each use of that pointer.
  ~OwnerOnly() {
    if (descriptor != nullptr) ::LocalFree(descriptor);
  }
  // Writes the list as SDDL text and has Windows build the descriptor from it. For a user
  // S-1-5-21-1-2-3-1001 the text is D:P(A;;FA;;;S-1-5-21-1-2-3-1001): D is the access list, P
  // shuts out entries inherited from the directory, A allows and FA is full file access.
  bool Make(std::string* why) {
    TokenSids sids;
    wchar_t* sid = nullptr;
    if (!ReadTokenSids(&sids) || !::ConvertSidToStringSidW(UserSid(sids), &sid)) {
      *why = ErrorText(::GetLastError());
      return false;
    }
    const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
    ::LocalFree(sid);
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
      *why = ErrorText(::GetLastError());
      return false;
    }
    return true;
  }
  // Call only after Make has succeeded; before that there is no descriptor to read.
  PACL Dacl() const {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    return dacl;
  }
};

bool Identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return ::GetFileInformationByHandle(handle, info) != 0;
}

}  // namespace

void File::Close() {
  if (m_handle == kNone) return;
  ::CloseHandle(Handle(*this));
  m_handle = kNone;
}

bool File::WriteAll(const void* data, std::size_t size, std::string* why) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile counts in 32 bits, so a larger request goes out in pieces of at most 1 GiB: 2.5
    // GiB takes at least three rounds.
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(Handle(*this), p, chunk, &written, nullptr) || written == 0) {
      *why = ErrorText(::GetLastError());
      return false;
    }
    p += written;
    size -= written;
  }
  return true;
}

long File::Read(void* buffer, std::size_t size) {
  // The cap also keeps the count within long, which has 32 bits on Windows. A request above 1 GiB
  // therefore returns less than asked; 0 is end of file and -1 a failure.
  const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD read = 0;
  if (!::ReadFile(Handle(*this), buffer, chunk, &read, nullptr)) return -1;
  return static_cast<long>(read);
}

bool File::Sync(std::string* why) {
  if (::FlushFileBuffers(Handle(*this))) return true;
  *why = ErrorText(::GetLastError());
  return false;
}

bool File::IsRegularOfThisUser(std::string* why) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!Identity(Handle(*this), &info)) {
    *why = ErrorText(::GetLastError());
    return false;
  }
  // The attributes rule out directories and links, the type test handles that are no disk file,
  // such as pipes and consoles.
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      ::GetFileType(Handle(*this)) != FILE_TYPE_DISK) {
    *why = "it is not a regular file of this user";
    return false;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = ::GetSecurityInfo(Handle(*this), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                     nullptr, nullptr, &descriptor);
  // `owner` points into `descriptor`, so the comparison has to come before the LocalFree.
  const bool mine = rc == ERROR_SUCCESS && OwnedByThisUser(owner);
  if (descriptor != nullptr) ::LocalFree(descriptor);
  if (!mine) *why = rc == ERROR_SUCCESS ? "it is not a regular file of this user" : ErrorText(rc);
  return mine;
}

bool File::RestrictToOwner(std::string* why) {
  OwnerOnly access;
  if (!access.Make(why)) return false;
  // Needs WRITE_DAC on the handle, which OpenFile requests for every mode but kRead. The PROTECTED
  // flag cuts the file off from its directory's inherited entries; without it those could still
  // grant others access.
  const DWORD rc =
      ::SetSecurityInfo(Handle(*this), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, access.Dacl(), nullptr);
  if (rc == ERROR_SUCCESS) return true;
  *why = ErrorText(rc);
  return false;
}

FileCheck OpenFile(const std::string& path, OpenHow how, File* file, std::string* why) {
  const bool create = how == OpenHow::kCreateNew || how == OpenHow::kCreateNewOwnerOnly;
  // READ_CONTROL lets IsRegularOfThisUser read the owner through the handle later; WRITE_DAC lets
  // RestrictToOwner replace the access list.
  DWORD access = GENERIC_READ | READ_CONTROL;
  if (how != OpenHow::kRead) access |= GENERIC_WRITE | WRITE_DAC;
  // Declared out here so that the descriptor is still alive when CreateFileW reads it.
  OwnerOnly ownerOnly;
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, FALSE};
  // The list is attached at creation, so the new file does not exist even briefly with wider
  // access. In the other modes the null descriptor makes Windows apply the default access.
  if (how == OpenHow::kCreateNewOwnerOnly) {
    if (!ownerOnly.Make(why)) return FileCheck::kError;
    attributes.lpSecurityDescriptor = ownerOnly.descriptor;
  }
  const std::wstring wide = Wide(path);
  HANDLE handle = ::CreateFileW(wide.c_str(), access, kShareAll, &attributes, create ? CREATE_NEW : OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Saved first: GetFileAttributesW below may replace the last error.
    const DWORD code = ::GetLastError();
    if (!create && IsMissing(code)) return FileCheck::kMissing;
    // CreateFileW refuses a directory when FILE_FLAG_BACKUP_SEMANTICS is not given, and its code
    // alone does not name the cause; the attributes turn that into a clear refusal.
    const DWORD attrs = ::GetFileAttributesW(wide.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *why = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? kReparsePoint : "it is a directory";
      return FileCheck::kRefused;
    }
    *why = ErrorText(code);
    return FileCheck::kError;
  }
  // `*file` is assigned only once the checks below pass, so on a refusal or error the caller's
  // object is untouched.
  File opened(reinterpret_cast<std::intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION info;
  if (!Identity(handle, &info)) {
    *why = ErrorText(::GetLastError());
    return FileCheck::kError;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *why = kReparsePoint;
    return FileCheck::kRefused;
  }
  *file = std::move(opened);
  return FileCheck::kOk;
}

bool SameFile(const File& file, const std::string& path) {
  // Reading attributes is all the identity needs, and it avoids sharing conflicts with other users
  // of the file. The two flags open a link as itself and let a directory be opened, so either
  // simply compares as different.
  HANDLE other = ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool same = Identity(Handle(file), &a) && Identity(other, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                    a.nFileIndexLow == b.nFileIndexLow;
  ::CloseHandle(other);
  return same;
}

MoveResult MoveNoReplace(const std::string& from, const std::string& to, std::string* why) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when anything is at
  // `to`, a link included, which it neither follows nor replaces.
  if (::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return MoveResult::kMoved;
  const DWORD code = ::GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return MoveResult::kTargetExists;
  *why = ErrorText(code);
  return MoveResult::kError;
}

bool MoveReplacing(const std::string& from, const std::string& to, std::string* why) {
  const std::wstring source = Wide(from), target = Wide(to);
  // A reader (a scanner, an indexer) that holds the target open without
  // sharing deletion makes the move fail for a moment: tried a few times.
  DWORD code = ERROR_SUCCESS;
  // Ten tries with a 10 ms pause after each passing failure hold the caller up for about 100 ms or
  // somewhat more in the worst case.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    code = ::GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
    ::Sleep(10);
  }
  *why = ErrorText(code);
  return false;
}

bool RemoveFile(const std::string& path, std::string* why) {
  if (::DeleteFileW(Wide(path).c_str())) return true;
  const DWORD code = ::GetLastError();
  if (IsMissing(code)) return true;
  *why = ErrorText(code);
  return false;
}

// True unless the creation failed and nothing is at the path, so a link or directory there also
// gives true. `why` may then still carry the text of the failed creation and means nothing; on
// false it holds the reason.
bool PrepareJournalFile(const std::string& journal, std::string* why) {
  File file;
  const FileCheck made = OpenFile(journal, OpenHow::kCreateNewOwnerOnly, &file, why);
  if (made == FileCheck::kOk) return true;
  // There already (SQLite keeps it, or another process made it): the
  // caller's own checks judge it.
  return CheckRegularFile(journal, FileOwner::kAnyUser, why) != FileCheck::kMissing;
}

std::string UserFolderVariable(const char* name) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(Wide(name).c_str(), buffer, MAX_PATH);
  // 0 means unset or empty. For a value that does not fit, the call returns the size it needs,
  // terminator included, and the buffer holds nothing usable. MAX_PATH is 260, so 259 characters
  // are the most accepted.
  if (n == 0 || n >= MAX_PATH) return std::string();
  const int size = ::WideCharToMultiByte(CP_OEMCP, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) ::WideCharToMultiByte(CP_OEMCP, 0, buffer, static_cast<int>(n), &out[0], size, nullptr, nullptr);
  return out;
}

std::filesystem::path FsPath(const std::string& path) { return std::filesystem::path(Wide(path)); }

std::string LocalPath(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return std::string();
  const int n =
      ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// Windows drops trailing dots and spaces from a name and reads a colon as the start of a stream
// name: "a.txt." would become "a.txt", and "a:b" a stream of "a". An empty name passes.
bool KeepsEntryName(const std::string& name) {
  // No trail byte of a double-byte code page is a '.', ' ' or ':'.
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return false;
  return name.find(':') == std::string::npos;
}

bool HoldsFileMatching(const std::string& dir, const char* wildcard) {
  const std::string pattern = dir + "\\" + wildcard;
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool held = false;
  // The search already holds its first match, so that one is tested before FindNextFileA moves on.
  // Directories, "." and ".." included, are passed over.
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) held = true;
  } while (!held && ::FindNextFileA(search, &found));
  ::FindClose(search);
  return held;
}

namespace {
// Constant-initialised: read by exit handlers after every destructor.
std::atomic<bool> g_otherThreadsEnded{false};

// True once ExitProcess has ended the other threads; it then also runs the
// exiting thread's fiber-local callbacks, before any DLL hears of the
// detach.
// Looked up as the module loads: nothing is made lazily at exit.
using ShutdownProbe = BOOLEAN(WINAPI*)();
const ShutdownProbe g_shutdownProbe = reinterpret_cast<ShutdownProbe>(
    reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));

bool ShutdownInProgress() { return g_shutdownProbe != nullptr && g_shutdownProbe() != FALSE; }

}  // namespace

// Two sources: the flag set by NoteOtherThreadsEnded, and the system's own state, which covers
// callbacks that run before the flag has been set.
bool OtherThreadsEnded() { return g_otherThreadsEnded.load(std::memory_order_acquire) || ShutdownInProgress(); }

void NoteOtherThreadsEnded() { g_otherThreadsEnded.store(true, std::memory_order_release); }

bool NewThreadSlot(ThreadSlotDestroy destroy, uint32_t* slot) {
  // Fiber-local storage takes a callback, which plain TlsAlloc does not; it runs at thread exit
  // for a value that is not null.
  const DWORD index = ::FlsAlloc(destroy);
  if (index == FLS_OUT_OF_INDEXES) return false;
  *slot = index;
  return true;
}

void* GetThreadSlot(uint32_t slot) { return ::FlsGetValue(slot); }

bool SetThreadSlot(uint32_t slot, void* value) { return ::FlsSetValue(slot, value) != 0; }

long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

// Milliseconds since the system started, times 1000000: 1500 ms gives 1500000000 ns. The clock
// moves in steps of roughly 10 to 16 ms.
int64_t CoarseMonotonicNs() { return static_cast<int64_t>(::GetTickCount64()) * 1000000LL; }

void LocalTime(std::time_t when, std::tm* out) { localtime_s(out, &when); }

uint64_t RandomBits() {
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

FileCheck CheckRegularFile(const std::string& path, FileOwner owner, std::string* why) {
  const std::wstring wide = Wide(path);
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (IsMissing(code)) return FileCheck::kMissing;
    *why = ErrorText(code);
    return FileCheck::kError;
  }
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *why = kReparsePoint;
    return FileCheck::kRefused;
  }
  if ((attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    *why = "it is not a regular file";
    return FileCheck::kRefused;
  }
  // The owner query is skipped when no owner is asked for, so kAnyUser cannot fail for want of the
  // right to read it.
  if (owner == FileOwner::kAnyUser) return FileCheck::kOk;
  PSID sid = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = ::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr,
                                           nullptr, nullptr, &descriptor);
  const bool mine = rc == ERROR_SUCCESS && OwnedByThisUser(sid);
  if (descriptor != nullptr) ::LocalFree(descriptor);
  if (rc != ERROR_SUCCESS) {
    *why = ErrorText(rc);
    return FileCheck::kError;
  }
  if (!mine) {
    *why = "it belongs to another user";
    return FileCheck::kRefused;
  }
  return FileCheck::kOk;
}

}  // namespace runtime
}  // namespace comm_methodlib
