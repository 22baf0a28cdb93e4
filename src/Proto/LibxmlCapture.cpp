#include "Proto/LibxmlCapture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "Runtime/ProcessFork.h"

namespace proto {
namespace {

// A reader-writer gate that a fork child can reset: captures enter it
// shared, a fork exclusively. A reader-writer lock cannot serve here: the
// child's thread, whose id is not the one that locked it, could not release
// it. The shared side is one atomic count, so captures on different threads
// never wait for one another.
//
// A reader counts itself in, then looks for a fork; a fork raises its flag,
// then waits for the count to fall to 0. Both orders are sequentially
// consistent, so either the reader sees the flag (and backs out to wait) or
// the fork sees the reader (and waits for it to leave).
class CForkGate {
 public:
  void EnterShared() {
    for (;;) {
      m_readers.fetch_add(1, std::memory_order_seq_cst);
      if (!m_forking.load(std::memory_order_seq_cst)) return;
      LeaveShared();
      Sync* sync = m_sync.load(std::memory_order_acquire);
      std::unique_lock<std::mutex> lock(sync->mutex);
      sync->cond.wait(lock, [this] { return !m_forking.load(std::memory_order_seq_cst); });
    }
  }

  void LeaveShared() {
    if (m_readers.fetch_sub(1, std::memory_order_seq_cst) == 1 && m_forking.load(std::memory_order_seq_cst)) {
      // Under the lock, so that a fork that has just seen this reader is
      // already waiting when it is told.
      Sync* sync = m_sync.load(std::memory_order_acquire);
      { std::lock_guard<std::mutex> lock(sync->mutex); }
      sync->cond.notify_all();
    }
  }

  // Fork prepare: one fork at a time; returns once no capture lives, and no
  // new one starts until the fork is done.
  void EnterForFork() {
    m_forks.lock();
    Sync* sync = m_sync.load(std::memory_order_relaxed);
    if (sync == nullptr) {
      sync = new Sync;
      m_sync.store(sync, std::memory_order_release);
    }
    std::unique_lock<std::mutex> lock(sync->mutex);
    m_forking.store(true, std::memory_order_seq_cst);
    sync->cond.wait(lock, [this] { return m_readers.load(std::memory_order_seq_cst) == 0; });
  }

  void LeaveInParent() {
    Sync* sync = m_sync.load(std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(sync->mutex);
      m_forking.store(false, std::memory_order_seq_cst);
    }
    sync->cond.notify_all();
    m_forks.unlock();
  }

  // The child has only the forking thread: the readers that were backing
  // out are gone, and their wait state may be held for good. It is left as
  // it is (never freed); the next fork makes a new one.
  void LeaveInChild() {
    m_readers.store(0, std::memory_order_relaxed);
    m_forking.store(false, std::memory_order_relaxed);
    m_sync.store(nullptr, std::memory_order_relaxed);
    m_forks.unlock();  // a plain mutex: the child's thread may release it
  }

 private:
  // Where readers wait while a fork runs; made by the first fork.
  struct Sync {
    std::mutex mutex;
    std::condition_variable cond;
  };

  std::atomic<int> m_readers{0};
  std::atomic<bool> m_forking{false};
  std::atomic<Sync*> m_sync{nullptr};
  std::mutex m_forks;  // held from a fork's prepare to its parent or child
};

// Constant-initialised: usable by captures made while the library loads.
CForkGate g_forkGate;
thread_local int t_captureDepth = 0;               // nested captures take the gate once
thread_local CLibxmlCapture* t_current = nullptr;  // the innermost capture

void HoldGateForFork() { g_forkGate.EnterForFork(); }
void ReleaseGateInParent() { g_forkGate.LeaveInParent(); }
void ReleaseGateInChild() { g_forkGate.LeaveInChild(); }

const bool g_forkGateReady =
    (comm_methodlib::runtime::CProcessFork::AddHandlers(&HoldGateForFork, &ReleaseGateInParent, &ReleaseGateInChild),
     true);

}  // namespace

CLibxmlCapture::ForkGate::ForkGate() {
  (void)g_forkGateReady;
  if (t_captureDepth++ == 0) g_forkGate.EnterShared();
}

CLibxmlCapture::ForkGate::~ForkGate() {
  if (--t_captureDepth == 0) g_forkGate.LeaveShared();
}

// libxml2 finds its per-thread handlers through its per-thread state, so
// installing and restoring them costs four lookups each: done only by the
// outermost capture, nested ones just take over the reports.
CLibxmlCapture::CLibxmlCapture()
    : m_outer(t_current),
      m_oldStructured(nullptr),
      m_oldStructuredCtx(nullptr),
      m_oldGeneric(nullptr),
      m_oldGenericCtx(nullptr) {
  if (m_outer == nullptr) {
    m_oldStructured = xmlStructuredError;
    m_oldStructuredCtx = xmlStructuredErrorContext;
    m_oldGeneric = xmlGenericError;
    m_oldGenericCtx = xmlGenericErrorContext;
    xmlSetStructuredErrorFunc(nullptr, &CLibxmlCapture::on_error);
    xmlSetGenericErrorFunc(nullptr, &CLibxmlCapture::ignore);
  }
  t_current = this;
}

CLibxmlCapture::~CLibxmlCapture() {
  t_current = m_outer;
  if (m_outer == nullptr) {
    xmlSetStructuredErrorFunc(m_oldStructuredCtx, m_oldStructured);
    xmlSetGenericErrorFunc(m_oldGenericCtx, m_oldGeneric);
  }
}

void CLibxmlCapture::ignore(void*, const char*, ...) {}

void CLibxmlCapture::on_error(void*, xmlErrorPtr error) {
  CLibxmlCapture* capture = t_current;
  if (capture == nullptr || error == nullptr || error->level < XML_ERR_ERROR) {
    return;  // warnings are not failures
  }
  capture->m_any = true;
  capture->m_lastCode = error->code;
  // Called from inside libxml2 (C code): nothing may be thrown through it.
  try {
    capture->m_last = error->message != nullptr ? error->message : "";
  } catch (const std::bad_alloc&) {
    capture->m_last.clear();
  }
  // libxml2 ends its messages with a line feed; the log line is one line.
  std::string& text = capture->m_last;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

}  // namespace proto
