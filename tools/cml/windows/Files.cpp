// Files and directories through the ANSI forms of the Win32 calls, which
// take paths in the code page the C runtime uses for narrow strings.
#include <windows.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "Platform.h"

namespace cml {
namespace platform {

namespace {

// "C:" alone names the drive's current directory; its root is meant.
std::string Rooted(const std::string& path) {
  if (path.size() == 2 && path[1] == ':') return path + "\\";
  return path;
}

DWORD Attributes(const std::string& path) {
  if (path.empty()) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesA(Rooted(path).c_str());
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return EINVAL;
    case ERROR_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

std::string TempDir() {
  char buf[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof(buf), buf);
  return n > 0 && n < sizeof(buf) ? std::string(buf, n) : std::string(".\\");
}

// A fresh name below the temporary directory; CreateDirectoryA and
// CREATE_NEW refuse one that exists, so a clash only costs another try.
std::string TempCandidate(const std::string& prefix) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string name = prefix + ".";
  for (int i = 0; i < 6; ++i) name += kChars[rd() % (sizeof(kChars) - 1)];
  return TempDir() + name;
}

}  // namespace

bool IsDirectory(const std::string& path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Exists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

int MakeDirectory(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) ? 0 : ErrnoOf(GetLastError());
}

int CheckCanCreateIn(const std::string& dir) {
  const DWORD a = Attributes(dir);
  if (a == INVALID_FILE_ATTRIBUTES) return ErrnoOf(GetLastError());
  return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

size_t NameMax(const std::string& dir) {
  char root[MAX_PATH + 1];
  DWORD component = 0;
  if (!GetVolumePathNameA(Rooted(dir).c_str(), root, sizeof(root)) ||
      !GetVolumeInformationA(root, nullptr, 0, nullptr, &component, nullptr, nullptr, 0)) {
    return 0;
  }
  return component;
}

std::string MakeTempDirectory(const std::string& prefix) {
  // The temporary directory is the user's own; what is made in it inherits
  // its access list.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = TempCandidate(prefix);
    if (CreateDirectoryA(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  }
  return std::string();
}

std::string MakeTempFile(const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = TempCandidate(prefix);
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return path;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return std::string();
  }
  return std::string();
}

namespace {
std::string Reason(DWORD code) { return "Windows error " + std::to_string(code); }
}  // namespace

bool ListRegularFiles(const std::string& dir, std::vector<FileEntry>* files, std::string* error) {
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    *error = Reason(::GetLastError());
    return false;
  }
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) !=
        0) {
      continue;
    }
    const long long size = (static_cast<long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    files->push_back({found.cFileName, size});
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return true;
}

bool RemoveFile(const std::string& path, std::string* error) {
  if (::DeleteFileA(path.c_str())) return true;
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
  *error = Reason(code);
  return false;
}

bool EmptyFile(const std::string& path, std::string* error) {
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = Reason(::GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = ::GetFileInformationByHandle(h, &info) &&
            (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
            ::SetEndOfFile(h);
  if (!ok) *error = Reason(::GetLastError());
  ::CloseHandle(h);
  return ok;
}

}  // namespace platform
}  // namespace cml
