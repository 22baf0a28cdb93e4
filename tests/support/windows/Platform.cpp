// The tests' platform layer on Windows: CreateProcessW, _putenv_s, the Tool
// Help snapshot, CreateSymbolicLinkW, LoadLibraryW.
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>
#include <winioctl.h>

#include <cstdlib>
#include <ctime>
#include <cwchar>

#include "support/Platform.h"

namespace testing_support {

// Offers the same helpers through Win32 calls, with narrow strings turned into UTF-16 by Wide
// before they reach the wide functions. Child::Start builds one quoted command line and one
// environment block, opens the redirected files as inheritable handles and keeps the process
// handle in the child's state. The Wait overloads and Kill work on that handle, and it stays open
// after the child has ended so that cpuSeconds can still query it. Forks, FIFOs, file size limits
// and program symbols have stubs that do nothing or report failure.
const bool kHasFork = false;

namespace {

std::wstring Wide(const std::string& text) {
  // MultiByteToWideChar fails on a length of 0, so empty text is answered first. For the rest, the
  // first call measures and the second fills; with the length given, no terminator is counted.
  if (text.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

// One argument as the C runtime's parser reads it back: backslashes are
// literal except before a quote, so those before a quote are doubled.
std::wstring Quote(const std::wstring& arg) {
  // An empty argument needs the quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // A quote preceded by one backslash gets 1 * 2 + 1 = 3 backslashes, read back as one backslash
    // and a literal quote. Before other characters the count is written as it was.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// This process's environment block with `env` replacing (names ignore
// case) or adding entries.
std::wstring EnvironmentBlock(const std::map<std::string, std::string>& env) {
  std::wstring block;
  wchar_t* all = ::GetEnvironmentStringsW();
  // The entries lie back to back, each with its own null, and an empty one marks the end; the step
  // of length + 1 lands on the next entry.
  for (const wchar_t* e = all; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    const std::wstring entry(e);
    // Names of per-drive directories start with '=' ("=C:=C:\\dir").
    const std::wstring name = entry.substr(0, entry.find(L'=', 1));
    bool replaced = false;
    for (const auto& s : env) {
      const std::wstring n = Wide(s.first);
      replaced = replaced || ::CompareStringOrdinal(n.c_str(), static_cast<int>(n.size()), name.c_str(),
                                                    static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
    }
    if (!replaced) block += entry + L'\0';
  }
  if (all != nullptr) ::FreeEnvironmentStringsW(all);
  for (const auto& s : env) block += Wide(s.first + "=" + s.second) + L'\0';
  // Each entry already carries its null; this extra one ends the block.
  block += L'\0';
  return block;
}

}  // namespace

const bool kWindowsFileNames = true;

unsigned LocalCodePage() { return ::GetACP(); }

void SetEnv(const std::string& name, const std::string& value) { ::_putenv_s(name.c_str(), value.c_str()); }

// _putenv_s removes a variable when it is given an empty value, so SetEnv with an empty value does
// the same here.
void UnsetEnv(const std::string& name) { ::_putenv_s(name.c_str(), ""); }

int ThreadCount() {
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner test
  // in the loop.
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = ::GetCurrentProcessId();
  int n = 0;
  THREADENTRY32 entry;
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++n;
  }
  ::CloseHandle(snapshot);
  return n;
}

uint64_t CurrentThreadId() { return ::GetCurrentThreadId(); }

bool ThreadListed(uint64_t id) {
  const HANDLE thread = ::OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (thread == nullptr) return false;
  // A thread that has ended can still be opened while someone holds a handle to it, so opening it
  // proves nothing. A wait of 0 times out only while the thread runs.
  const bool running = ::WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
  ::CloseHandle(thread);
  return running;
}

size_t OwnStackBytes() {
  ULONG_PTR low = 0, high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  return static_cast<size_t>(high - low);
}

size_t DefaultStackBytes() {
  // The module handle of the program is the address its image is loaded at. From there e_lfanew
  // gives the offset of the NT headers, which hold the stack size reserved for threads that ask
  // for none.
  const auto* base = reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return static_cast<size_t>(nt->OptionalHeader.SizeOfStackReserve);
}

int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

void EndAtOnce(int code) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  std::abort();  // not reached
}

long long MonotonicNs() {
  // winpthreads' CLOCK_MONOTONIC is the performance counter, one clock for
  // every process of the machine.
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Child::State {
  // Null until Start succeeds; the waits and Kill take null as no child.
  HANDLE process = nullptr;
};

Child::Child() : state_(new State) {}

Child::~Child() {
  // Kill needs the handle to end the child and wait for it, so the handle is closed only
  // afterwards.
  Kill();
  if (state_->process != nullptr) ::CloseHandle(state_->process);
}

bool Child::Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const std::string& output, bool withStderr) {
  std::wstring line;
  // CreateProcessW takes one string, so the arguments a and b c become a "b c". An empty first
  // argument is quoted as well, so the line is no longer empty and the next one still gets its
  // space.
  for (const std::string& a : argv) line += (line.empty() ? L"" : L" ") + Quote(Wide(a));
  std::wstring block = EnvironmentBlock(env);
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof(sa);
  // Without this the child could not use the files opened below as its standard streams.
  sa.bInheritHandle = TRUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  HANDLE in = INVALID_HANDLE_VALUE;
  if (!input_.empty()) {
    in = ::CreateFileW(Wide(input_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
  }
  if (!output.empty()) {
    // The share modes let the tests read or delete the output while the child still has it open.
    out = ::CreateFileW(Wide(output).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
      if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
      return false;
    }
  }
  // Handles are inherited only when a stream is redirected. STARTF_USESTDHANDLES then replaces all
  // three streams, so those not redirected are filled with this process's own.
  const bool redirect = in != INVALID_HANDLE_VALUE || out != INVALID_HANDLE_VALUE;
  if (redirect) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in != INVALID_HANDLE_VALUE ? in : ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out != INVALID_HANDLE_VALUE ? out : ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = out != INVALID_HANDLE_VALUE && withStderr ? out : ::GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  // With no application name the program is taken from the first word of the line. CreateProcessW
  // may write into the line, so it gets a modifiable buffer, and the flag says that the block is
  // UTF-16.
  const BOOL started = ::CreateProcessW(nullptr, &line[0], nullptr, nullptr, redirect, CREATE_UNICODE_ENVIRONMENT,
                                        &block[0], nullptr, &si, &pi);
  // The child holds its own inherited copies, so these are closed whether or not it started.
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
  if (!started) return false;
  // wine starts a build machine's program without handles.
  if (pi.hThread != nullptr) ::CloseHandle(pi.hThread);
  state_->process = pi.hProcess;
  return true;
}

bool Child::Fork(const std::function<int()>&) { return false; }

bool Child::Wait(std::chrono::milliseconds timeout) {
  if (ended_ || state_->process == nullptr) return ended_;
  // Both a timeout and a failed wait return false and leave the child unrecorded, so a later call
  // can try again.
  if (::WaitForSingleObject(state_->process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  ::GetExitCodeProcess(state_->process, &code);
  ended_ = true;
  exitCode_ = static_cast<int>(code);
  return true;
}

void Child::Wait() {
  if (ended_ || state_->process == nullptr) return;
  ::WaitForSingleObject(state_->process, INFINITE);
  // The process has ended by now, so the timed overload returns at once and records the exit code
  // in one place.
  Wait(std::chrono::milliseconds(0));
}

void Child::Kill() {
  // A child that ended by itself keeps its own exit code; one ended here is described as "exit
  // 137".
  if (ended_ || state_->process == nullptr) return;
  ::TerminateProcess(state_->process, 137);
  Wait();
}

std::string Child::Describe() const { return ended_ ? "exit " + std::to_string(exitCode_) : "still running"; }

double Child::cpuSeconds() const {
  FILETIME created, exited, kernel, user;
  // Gives 0 until a wait has recorded the end, even if the process has already used time.
  if (!ended_ || !::GetProcessTimes(state_->process, &created, &exited, &kernel, &user)) return 0;
  // FILETIME counts 100 ns units.
  const auto seconds = [](const FILETIME& t) {
    // The two halves form one 64-bit count: a high part of 0 and a low part of 15000000 give 1.5
    // s.
    return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
  };
  return seconds(kernel) + seconds(user);
}

bool MakeSymlink(const std::string& target, const std::string& link, std::string* why) {
  const std::wstring wideLink = Wide(link);
  // A link to a directory says so; a relative target is read from the
  // link's directory.
  const std::filesystem::path linkPath(wideLink), targetPath(Wide(target));
  // For the link C:\t\a\l and the target ..\b this is C:\t\a\..\b, not a path from the current
  // directory. It serves only the directory test; the link itself stores the target as given.
  const std::filesystem::path resolved = targetPath.is_absolute() ? targetPath : linkPath.parent_path() / targetPath;
  std::error_code ec;
  // A target that does not exist is no directory and sets only ec, so its link is made as a file
  // link.
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                      (std::filesystem::is_directory(resolved, ec) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!::CreateSymbolicLinkW(wideLink.c_str(), Wide(target).c_str(), flags)) {
    *why = "no symbolic link could be made here (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  // This call reads the attributes of the link and not of its target, so a real link shows the
  // reparse point bit.
  const DWORD attributes = ::GetFileAttributesW(wideLink.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
  // wine makes the build machine's links and shows them as their targets.
  ::DeleteFileW(wideLink.c_str());
  ::RemoveDirectoryW(wideLink.c_str());
  *why = "this system shows a symbolic link as the file it points to (wine)";
  return false;
}

std::filesystem::path FsPath(const std::string& path) { return std::filesystem::path(Wide(path)); }

std::string LocalText(const std::string& text) {
  if (text.empty()) return text;
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  BOOL lossy = FALSE;
  // WC_NO_BEST_FIT_CHARS stops lookalike characters from being substituted unnoticed; a character
  // without an exact match sets lossy.
  const int m = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0, nullptr, &lossy);
  std::string out(static_cast<size_t>(m), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, &out[0], m, nullptr, &lossy);
  // Empty output for text that was not empty tells the caller that the local code page cannot hold
  // it.
  return lossy ? std::string() : out;
}

bool ResizeFile(const std::string& path, uint64_t bytes) {
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Sparse where the file system can: the size then takes no disk space.
  DWORD returned = 0;
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER size;
  size.QuadPart = static_cast<LONGLONG>(bytes);
  // SetEndOfFile cuts or extends the file at the current position, so the pointer has to move
  // first.
  const bool ok = ::SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  ::CloseHandle(file);
  return ok;
}

bool MakeFifo(const std::string&) { return false; }

void ReleaseFifoReader(const std::string&) {}

FileSizeLimit::FileSizeLimit(uint64_t) {}

FileSizeLimit::~FileSizeLimit() {}

void* LoadModuleSymbol(const std::string& path, const char* name, std::string* error) {
  // The module is not freed, so a symbol taken from it stays valid after the return.
  const HMODULE module = ::LoadLibraryW(Wide(path).c_str());
  if (module == nullptr) {
    *error = "LoadLibraryW failed (error " + std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  void* symbol = reinterpret_cast<void*>(::GetProcAddress(module, name));
  if (symbol == nullptr) *error = std::string("no symbol ") + name;
  return symbol;
}

const bool kProgramExports = false;

void* ProgramSymbol(const char*) { return nullptr; }

}  // namespace testing_support
