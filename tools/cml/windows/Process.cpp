// Child processes through CreateProcessW, and the console through its
// screen buffer.
#include <io.h>
#include <windows.h>

#include <cwchar>
#include <vector>

#include "Platform.h"

namespace cml {
namespace platform {

namespace {

// Narrow strings here are in the ANSI code page, as the C runtime takes them.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

// One argument as the C runtime's command-line parser reads it back:
// backslashes are literal except before a quote, so those before a quote
// (or before the closing quote) are doubled.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring CommandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& a : argv) {
    if (!line.empty()) line.push_back(L' ');
    line += QuoteArgument(Wide(a));
  }
  return line;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// This process's environment block with `settings` replacing (names ignore
// case) or adding entries.
std::wstring EnvironmentBlock(const std::map<std::string, std::string>& settings) {
  std::vector<std::wstring> names;
  for (const auto& s : settings) names.push_back(Wide(s.first));
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* e = env; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    const std::wstring entry(e);
    // Names of per-drive directories start with '=' ("=C:=C:\\dir").
    const std::wstring name = entry.substr(0, entry.find(L'=', 1));
    bool replaced = false;
    for (const std::wstring& n : names) replaced = replaced || SameName(n, name);
    if (!replaced) block += entry + L'\0';
  }
  if (env != nullptr) FreeEnvironmentStringsW(env);
  for (const auto& s : settings) block += Wide(s.first + "=" + s.second) + L'\0';
  block += L'\0';
  return block;
}

// `output` opened for writing from its start, inheritable by a child.
HANDLE OpenOutput(const std::string& output) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof(sa);
  sa.bInheritHandle = TRUE;
  return CreateFileW(Wide(output).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string SelfPath() {
  char buf[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
  return n > 0 && n < sizeof(buf) ? std::string(buf, n) : std::string("cml");
}

bool IsTerminal(std::FILE* stream) {
  // _isatty is true for any character device, the NUL device included.
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

size_t TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? static_cast<size_t>(width) : 0;
}

struct Child::State {
  HANDLE process = nullptr;
  bool ended = false;
  int exitCode = -1;
};

Child::Child() : state_(new State) {}

Child::~Child() {
  if (state_->process != nullptr) CloseHandle(state_->process);
}

namespace {

// Starts the child inheriting `output` as stdout and stderr and no other
// handle (a listening socket of this process would otherwise stay open in
// it). Returns the process handle or nullptr.
HANDLE Launch(std::wstring line, std::wstring env, HANDLE output) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return nullptr;
  HANDLE inherited[] = {output};
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdOutput = output;
  si.StartupInfo.hStdError = output;
  si.lpAttributeList = attributes;
  PROCESS_INFORMATION pi{};
  const bool ok =
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof(inherited), nullptr,
                                nullptr) &&
      CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, &env[0], nullptr, &si.StartupInfo, &pi);
  DeleteProcThreadAttributeList(attributes);
  if (!ok) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

}  // namespace

bool Child::Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& settings,
                  const std::string& output) {
  const HANDLE out = OpenOutput(output);
  if (out == INVALID_HANDLE_VALUE) return false;
  state_->process = Launch(CommandLine(argv), EnvironmentBlock(settings), out);
  CloseHandle(out);
  return state_->process != nullptr;
}

bool Child::Poll(int* exitCode) {
  if (!state_->ended && state_->process != nullptr && WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0) {
    DWORD code = 0;
    state_->ended = true;
    state_->exitCode = GetExitCodeProcess(state_->process, &code) ? static_cast<int>(code) : -1;
  }
  if (state_->ended) *exitCode = state_->exitCode;
  return state_->ended;
}

void Child::Kill() {
  if (state_->ended || state_->process == nullptr) return;
  TerminateProcess(state_->process, 1);
  WaitForSingleObject(state_->process, INFINITE);
  state_->ended = true;
  state_->exitCode = -1;
}

}  // namespace platform
}  // namespace cml
