// The tests' platform layer on POSIX: fork and exec, /proc, setrlimit, dlopen.
#include "support/Platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

// Gives the tests process, thread, stack, file and module helpers built on POSIX and Linux calls.
// A child begins in Start, which prepares its arguments and files before the fork and then execs,
// or in Fork, which runs a function in the copied process. Both leave the pid in the child's
// state. The two Wait overloads reap it through wait4 and pass the status to Record, which sets
// ended_ so that the pid is not waited for or killed again. Destroying a Child kills and reaps one
// that still runs.
extern char** environ;

namespace testing_support {

const bool kHasFork = true;

const bool kWindowsFileNames = false;

unsigned LocalCodePage() { return 0; }

void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

int ThreadCount() {
  int n = 0;
  // Linux keeps one directory here per thread, named by its id; the skipped names are "." and
  // "..". The count stays 0 when the directory cannot be opened.
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
  }
  return n;
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(::gettid()); }

bool ThreadListed(uint64_t id) { return ::access(("/proc/self/task/" + std::to_string(id)).c_str(), F_OK) == 0; }

size_t OwnStackBytes() {
  pthread_attr_t attr;
  size_t bytes = 0;
  if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &bytes);
    ::pthread_attr_destroy(&attr);
  }
  return bytes;
}

// The size a thread gets when it is created without attributes, while OwnStackBytes measures the
// calling thread. Both return 0 when the attributes cannot be read.
size_t DefaultStackBytes() {
  pthread_attr_t defaults;
  size_t bytes = 0;
  if (::pthread_getattr_default_np(&defaults) == 0) {
    ::pthread_attr_getstacksize(&defaults, &bytes);
    ::pthread_attr_destroy(&defaults);
  }
  return bytes;
}

int ProcessId() { return static_cast<int>(::getpid()); }

void EndAtOnce(int code) { ::_exit(code); }

long long MonotonicNs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before the multiplication so that it is done in 64 bits: 2 s and 5 ns give 2000000005.
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Child::State {
  // Stays at -1 before a start and after a failed fork, so Wait and Kill take any value not above
  // 0 as no child.
  pid_t pid = -1;
  double cpuSeconds = 0;
};

Child::Child() : state_(new State) {}

Child::~Child() { Kill(); }

namespace {

// This process's environment with `overrides` set ("NAME=value" entries).
// Made before the fork: between fork and exec a child of a threaded
// process may call only async-signal-safe functions.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // An overridden name is dropped here and added below, so it appears once: with A set to 1, an
    // inherited "A=0" goes and "A=1" is appended.
    if (overrides.count(entry.substr(0, entry.find('='))) == 0) environment.push_back(entry);
  }
  for (const auto& e : overrides) environment.push_back(e.first + "=" + e.second);
  return environment;
}

// The pointers lead into `strings` itself, which must outlive them and stay unchanged; the closing
// null is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(&s[0]);
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

bool Child::Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const std::string& output, bool withStderr) {
  std::vector<std::string> environment = EnvironmentWith(env);
  std::vector<std::string> args = argv;
  std::vector<char*> envp = Pointers(environment);
  std::vector<char*> argp = Pointers(args);
  int fd = -1;
  if (!output.empty()) {
    // Close-on-exec keeps this descriptor out of the new program; the copies dup2 makes do not
    // carry the flag and stay open as its standard streams.
    fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
  }
  const int in = input_.empty() ? -1 : ::open(input_.c_str(), O_RDONLY | O_CLOEXEC);
  if (!input_.empty() && in < 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  // The parent sees true as soon as the fork succeeds. A program that cannot be executed shows up
  // later, as exit code 127 from Wait.
  state_->pid = ::fork();
  if (state_->pid == 0) {
    if (in >= 0) ::dup2(in, 0);
    if (fd >= 0) {
      ::dup2(fd, 1);
      if (withStderr) ::dup2(fd, 2);
    }
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  if (fd >= 0) ::close(fd);
  if (in >= 0) ::close(in);
  return state_->pid > 0;
}

bool Child::Fork(const std::function<int()>& body) {
  state_->pid = ::fork();
  // _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
  // run or be written twice.
  if (state_->pid == 0) ::_exit(body());
  return state_->pid > 0;
}

namespace {

// Records a status and the resource use wait4 returned.
void Record(int status, const rusage& usage, bool* ended, int* exitCode, int* signal, double* cpuSeconds) {
  *ended = true;
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // 1 s and 500000 us give 1.5; user and system time are then added up.
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  *cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

bool Child::Wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!ended_ && state_->pid > 0) {
    int status = 0;
    rusage usage{};
    // WNOHANG returns 0 while the child runs. The deadline is checked only after this call, so a
    // timeout of 0 still reaps a child that has already ended.
    if (::wait4(state_->pid, &status, WNOHANG, &usage) == state_->pid) {
      Record(status, usage, &ended_, &exitCode_, &signal_, &state_->cpuSeconds);
      break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ended_;
}

void Child::Wait() {
  int status = 0;
  rusage usage{};
  if (!ended_ && state_->pid > 0 && ::wait4(state_->pid, &status, 0, &usage) == state_->pid) {
    Record(status, usage, &ended_, &exitCode_, &signal_, &state_->cpuSeconds);
  }
}

void Child::Kill() {
  if (ended_ || state_->pid <= 0) return;
  ::kill(state_->pid, SIGKILL);
  // SIGKILL cannot be caught, so this wait is for the child's end and also reaps it, leaving no
  // zombie.
  Wait();
}

double Child::cpuSeconds() const { return state_->cpuSeconds; }

std::string Child::Describe() const {
  if (!ended_) return "still running";
  return signal_ != 0 ? "signal " + std::to_string(signal_) : "exit " + std::to_string(exitCode_);
}

bool MakeSymlink(const std::string& target, const std::string& link, std::string* why) {
  if (::symlink(target.c_str(), link.c_str()) == 0) return true;
  *why = "symlink failed";
  return false;
}

std::filesystem::path FsPath(const std::string& path) { return std::filesystem::path(path); }

std::string LocalText(const std::string& text) { return text; }

bool ResizeFile(const std::string& path, uint64_t bytes) {
  return ::truncate(path.c_str(), static_cast<off_t>(bytes)) == 0;
}

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

void ReleaseFifoReader(const std::string& path) {
  // Opening the write end lets a reader blocked in its own open go on, and the close then gives it
  // end of file. Without a reader, O_NONBLOCK makes the open fail instead of blocking.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  rlimit old;
  if (::getrlimit(RLIMIT_FSIZE, &old) != 0) return;
  old_ = old.rlim_cur;
  rlimit small = old;
  // Only the soft limit drops; the hard limit stays, so an unprivileged process can raise the soft
  // one again in the destructor.
  small.rlim_cur = bytes;
  // A write past the limit then fails with EFBIG instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  ok_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  if (!ok_) return;
  rlimit old;
  ::getrlimit(RLIMIT_FSIZE, &old);
  old.rlim_cur = old_;
  ::setrlimit(RLIMIT_FSIZE, &old);
}

void* LoadModuleSymbol(const std::string& path, const char* name, std::string* error) {
  // RTLD_NOW makes unresolved functions fail here and not at a later call. The handle is not
  // closed, so a symbol that is returned stays valid.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = ::dlerror();
    return nullptr;
  }
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) *error = std::string("no symbol ") + name;
  return symbol;
}

const bool kProgramExports = true;

void* ProgramSymbol(const char* name) { return ::dlsym(RTLD_DEFAULT, name); }

}  // namespace testing_support
