// Base.dll's entry point: when the process ends (reserved is then set),
// Windows has already ended every other thread, the log writer's included.
#include <windows.h>

#include "Platform.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) standins::NoteOtherThreadsEnded();
  return TRUE;
}
