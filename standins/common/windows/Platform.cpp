// The Windows side of the stand-ins' platform layer: the wide API, with
// paths converted from the ANSI code page.

#include "Platform.h"

#include <windows.h>
// After windows.h.
#include <rpc.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>

namespace standins {
namespace {

std::wstring Convert(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

}  // namespace

void NewUuid(unsigned char out[16]) {
  UUID id;
  if (::UuidCreate(&id) != RPC_S_OK) {
    // Not expected; a random draw is as unique for a stand-in.
    std::random_device device;
    for (int i = 0; i < 16; ++i) reinterpret_cast<unsigned char*>(&id)[i] = static_cast<unsigned char>(device());
  }
  std::memcpy(out, &id, 16);
}

std::wstring LocalToWide(const std::string& text) { return Convert(text); }

bool PathAccess(const std::string& path, int) {
  return ::GetFileAttributesW(Convert(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeDirectory(const std::string& path) { return ::CreateDirectoryW(Convert(path).c_str(), nullptr) != 0; }

bool CopyRegularFile(const std::string& source, const std::string& destination, bool failIfExists) {
  const std::wstring from = Convert(source);
  const DWORD attrs = ::GetFileAttributesW(from.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  std::random_device device;
  char suffix[24];
  std::snprintf(suffix, sizeof(suffix), ".xrt%08x", device());
  const std::wstring temp = Convert(destination + suffix);
  if (!::CopyFileW(from.c_str(), temp.c_str(), TRUE)) return false;
  // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing
  // destination; with it the destination is replaced at once.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (failIfExists ? 0 : MOVEFILE_REPLACE_EXISTING);
  if (::MoveFileExW(temp.c_str(), Convert(destination).c_str(), flags)) return true;
  ::DeleteFileW(temp.c_str());
  return false;
}

void AddForkHandlers(void (*)(), void (*)(), void (*)()) {}

bool NewThreadSlot(void (*destroy)(void*), uint32_t* slot) {
  const DWORD index = ::FlsAlloc(destroy);
  if (index == FLS_OUT_OF_INDEXES) return false;
  *slot = index;
  return true;
}

void* GetThreadSlot(uint32_t slot) { return ::FlsGetValue(slot); }

bool SetThreadSlot(uint32_t slot, void* value) { return ::FlsSetValue(slot, value) != 0; }

namespace {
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

bool OtherThreadsEnded() { return g_otherThreadsEnded.load(std::memory_order_acquire) || ShutdownInProgress(); }

void NoteOtherThreadsEnded() { g_otherThreadsEnded.store(true, std::memory_order_release); }

}  // namespace standins
