// A client that forks without exec, as a helper-spawning or daemonising
// client would. Exits 0 when every grandchild did what the mode asks.
//
//   eventupload_fork_child <upload url> deliver|idle|busy
//   deliver: one event before the fork, three in the grandchild, which then
//            returns from main (its exit sends them);
//   idle:    the grandchild returns at once; its exit must not wait for the
//            parent's threads (shutdown bound 10 s; it must end within 5 s);
//   busy:    50 forks while another thread posts in a loop ("parent loop N",
//            each N once); each grandchild posts one event and exits: none
//            may hang.
//
//   eventupload_fork_child <upload url> first-use <app dir> <delay us>
//   first-use: two threads make the first uses at once (the user data
//            service's creation and init, which reads the setup file with
//            libxml2 and fills the component-path cache; the upload
//            manager's creation, which makes the pool, and one "parent"
//            event), and the main thread forks <delay us> after starting
//            them. The grandchild uses both services and posts "first-use
//            child": it must not hang. Exits with the grandchild's code
//            (6: it could not use the data service; 4: it hung).
//
//   eventupload_fork_child <upload url> setup-busy <app dir>
//   setup-busy: 50 forks while four threads read the setup file in a
//            loop (the data service's layout, through libxml2); each
//            child reads it, forks once more, and its child reads it
//            too: none may hang.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Base/Log.h"
#include "EventUpload/EventUploadMgr.h"
#include "UserDataPath/UserDataPath.h"

namespace {

using comm_methodlib::CEventUploadMgr;
using Clock = std::chrono::steady_clock;

CEventUploadMgr& Mgr() { return Base::CSingleton<CEventUploadMgr>::Instance(); }

void Post(const char* what) { Mgr().uploadEvent(comm_methodlib::KEY_USER_LOGIN, {{"what", what}}); }

// Waits for `child` up to `limit`: its exit code, 128 + the signal that
// ended it, or 4 when it had to be killed (it hung).
int ReapCode(pid_t child, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  int status = 0;
  while (Clock::now() < end) {
    if (waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return 4;
}

// True when `child` exited 0 within `limit`.
bool Reap(pid_t child, std::chrono::seconds limit) { return ReapCode(child, limit) == 0; }

std::atomic<bool> g_posting{true};
// Set in a forked child. The parent's threads do not exist there, so what
// only their stacks referred to (queued tasks, a dispatcher batch) looks
// leaked to LeakSanitizer; the child leaves the parent's work alone on
// purpose.
bool g_forkedChild = false;

}  // namespace

// LeakSanitizer asks this at exit; only a forked child turns it off.
extern "C" int __lsan_is_turned_off() { return g_forkedChild ? 1 : 0; }

comm_methodlib::CUserDataPath& Paths() { return Base::CSingleton<comm_methodlib::CUserDataPath>::Instance(); }

int FirstUse(const std::string& appDir, long delayUs) {
  // The client's logger is there first, as the client sets it up in main.
  Base::CSingleton<Base::details::CLog>::Instance();
  std::atomic<bool> go{false};
  std::thread paths([&] {
    while (!go.load()) {
    }
    Paths().init(appDir, "Viewer", -1, -1);
  });
  std::thread upload([&] {
    while (!go.load()) {
    }
    Post("parent");
  });
  go = true;
  const auto forkAt = Clock::now() + std::chrono::microseconds(delayUs);
  while (Clock::now() < forkAt) {
  }
  const pid_t child = fork();
  if (child < 0) return 3;
  if (child == 0) {
    g_forkedChild = true;
    if (!Paths().init(appDir, "Viewer", -1, -1) || Paths().componentPath().empty()) std::_Exit(6);
    Post("first-use child");
    std::exit(0);
  }
  paths.join();
  upload.join();
  return ReapCode(child, std::chrono::seconds(30));
}

// Forks fifty children one after another while another thread of this
// process works; each child runs `inChild` (which never returns). 0 when
// every child ended well within 30 s, 3 when a fork failed, 5 otherwise.
template <class InChild>
int FiftyForks(InChild inChild) {
  int failures = 0;
  for (int run = 0; run < 50; ++run) {
    const pid_t child = fork();
    if (child < 0) return 3;
    if (child == 0) {
      g_forkedChild = true;
      inChild();
    }
    if (!Reap(child, std::chrono::seconds(30))) ++failures;
  }
  return failures == 0 ? 0 : 5;
}

// Reads the setup file, forks once more and has the grandchild read it
// too: the fork gate a child inherits must let it fork and read again.
[[noreturn]] void ReadAndForkAgain(const std::string& appDir) {
  if (Paths().layout(appDir, "Viewer", -1, -1).setupFile.empty()) std::_Exit(6);
  const pid_t grandchild = fork();
  if (grandchild < 0) std::_Exit(3);
  if (grandchild == 0) std::_Exit(Paths().layout(appDir, "Viewer", -1, -1).setupFile.empty() ? 6 : 0);
  std::_Exit(Reap(grandchild, std::chrono::seconds(30)) ? 0 : 4);
}

int SetupBusy(const std::string& appDir) {
  // Several readers, so that forks meet readers inside libxml2, entering
  // and backing out at once.
  std::atomic<bool> reading{true};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (reading.load()) Paths().layout(appDir, "Viewer", -1, -1);
    });
  }
  const int code = FiftyForks([&] { ReadAndForkAgain(appDir); });
  reading = false;
  for (std::thread& t : readers) t.join();
  return code;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[2], "setup-busy") == 0) return SetupBusy(argv[3]);
  if (argc == 5 && std::strcmp(argv[2], "first-use") == 0) {
    setenv("KORVEX_USAGE_URL", argv[1], 1);
    return FirstUse(argv[3], std::atol(argv[4]));
  }
  if (argc != 3) return 2;
  setenv("KORVEX_USAGE_URL", argv[1], 1);
  const std::string mode = argv[2];
  Post("before fork");

  if (mode == "deliver" || mode == "idle") {
    const pid_t child = fork();
    if (child < 0) return 3;
    if (child == 0) {
      g_forkedChild = true;
      if (mode == "deliver") {
        for (const char* w : {"child 1", "child 2", "child 3"}) Post(w);
      }
      return 0;
    }
    const auto start = Clock::now();
    const bool ok = Reap(child, std::chrono::seconds(mode == "idle" ? 5 : 30));
    if (!ok) return 4;
    (void)start;
    return 0;
  }

  if (mode == "busy") {
    std::thread poster([] {
      for (unsigned long n = 0; g_posting.load(); ++n) Post(("parent loop " + std::to_string(n)).c_str());
    });
    const int code = FiftyForks([] {
      Post("forked");
      std::exit(0);
    });
    g_posting = false;
    poster.join();
    return code;
  }
  return 2;
}
