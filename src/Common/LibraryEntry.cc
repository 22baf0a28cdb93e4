// The shared library's own translation unit. Loading runs no code beyond the
// static objects of the core (the constant strings and Boost's statics).

#if defined(_WIN32)
#include <windows.h>

#include "Runtime/Env.h"

// When the process ends (reserved is then set), Windows has already ended
// every other thread; the exit handlers that run after this must not wait
// for one. Thread notifications stay on: Boost.Thread cleans up on them.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) comm_methodlib::runtime::NoteOtherThreadsEnded();
  return TRUE;
}
#endif
