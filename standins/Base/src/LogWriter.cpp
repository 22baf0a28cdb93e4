#include "LogWriter.h"

#include "Platform.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "ForkGeneration.h"

namespace Base {
namespace details {

CLogWriter& CLogWriter::Instance(WriteFn write) {
  // Never destroyed, and made without a lock: a fork child's first record
  // must not wait on a lock a parent thread held at the fork.
  static std::atomic<CLogWriter*> current{nullptr};
  const uint64_t generation = ForkGeneration();
  CLogWriter* writer = current.load(std::memory_order_acquire);
  while (writer == nullptr || writer->m_generation != generation) {
    CLogWriter* fresh = new CLogWriter(write, generation, writer);
    if (current.compare_exchange_strong(writer, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;  // another thread made it first; `writer` now holds its
  }
  return *writer;
}

void CLogWriter::Push(const log4cxx::LoggerPtr& logger, log4cxx::spi::LoggingEventPtr event) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!StartLocked()) {
    lock.unlock();
    m_write(logger, event);
    return;
  }
  m_moved.wait(lock, [this] { return m_queue.size() < kQueueLimit; });
  m_queue.push_back(Item{logger, std::move(event)});
  const uint64_t pushed = ++m_pushed;
  // A writer between batches comes back by itself; only a resting one, or
  // one gathering when a full batch is in, is woken, so that a stream of
  // records costs one wake-up per batch. A resting writer is woken once:
  // the records that come before it runs need not wake it again.
  if (m_resting || m_queue.size() == kBatchWake) {
    m_resting = false;
    m_wake.notify_one();
  }
  lock.unlock();
  KeepThreadUntilWritten(pushed);
}

namespace {

// One per thread that handed records over. It is made after the thread's
// first record, so after log4cxx's thread-local thread name: thread-local
// objects go in the reverse order of their making, so the name outlives
// the wait for the records that refer to it (on Windows this one goes from
// its thread slot, before any thread_local object).
class ThreadRecords {
 public:
  ~ThreadRecords() {
    if (m_writer != nullptr) m_writer->AwaitWritten(m_pushed);
  }
  void Note(CLogWriter* writer, uint64_t pushed) {
    m_writer = writer;
    m_pushed = pushed;
  }

 private:
  CLogWriter* m_writer = nullptr;
  uint64_t m_pushed = 0;
};

}  // namespace

void CLogWriter::KeepThreadUntilWritten(uint64_t pushed) { standins::ThreadObject<ThreadRecords>().Note(this, pushed); }

// Windows' process exit: the writer thread is gone. Its lock is free unless
// it ended holding it; a batch it had taken means it ended inside an
// appender, whose locks may be held for good: those records are dropped
// rather than risk waiting for ever. Otherwise the queue is written here.
void CLogWriter::WriteHereWithoutThreads() {
  std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
  if (!lock.owns_lock() || !m_batch.empty()) return;
  m_batch.swap(m_queue);
  for (const Item& item : m_batch) m_write(item.logger, item.event);
  m_written += m_batch.size();
  m_batch.clear();
}

void CLogWriter::AwaitWritten(uint64_t pushed) {
  if (m_generation != ForkGeneration()) return;
  if (standins::OtherThreadsEnded()) return WriteHereWithoutThreads();
  // No bound: the writer always gets on (once logging is closed it drops
  // records without formatting them); a thread that ended first would
  // leave them pointing at freed memory.
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_written >= pushed) return;
  m_flushing = true;
  m_wake.notify_one();
  m_moved.wait(lock, [&] { return m_written >= pushed; });
  m_flushing = false;
}

bool CLogWriter::Flush(std::chrono::milliseconds bound) {
  if (standins::OtherThreadsEnded()) {
    WriteHereWithoutThreads();
    return true;
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  const uint64_t target = m_pushed;
  if (m_written >= target) return true;
  m_flushing = true;
  m_wake.notify_one();
  const bool written = m_moved.wait_for(lock, bound, [&] { return m_written >= target; });
  m_flushing = false;
  return written;
}

bool CLogWriter::StartLocked() {
  if (m_started) return true;
  if (m_startFailed) return false;
  try {
    std::thread(&CLogWriter::Run, this).detach();
    m_started = true;
  } catch (const std::system_error&) {
    m_startFailed = true;  // records are written by their callers
  } catch (const std::bad_alloc&) {
    // This record is written by its caller; a later one tries again.
  }
  return m_started;
}

void CLogWriter::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // After a batch, records are gathered for a moment before the next one
    // is written; a writer that found none then rests until woken.
    const auto ready = [this] { return (m_flushing && !m_queue.empty()) || m_queue.size() >= kBatchWake; };
    if (!m_wake.wait_for(lock, kGather, ready) && m_queue.empty()) {
      m_resting = true;
      m_wake.wait(lock, [this] { return !m_queue.empty(); });
      m_resting = false;
    }
    m_batch.swap(m_queue);
    m_moved.notify_all();  // room for waiting producers
    lock.unlock();
    for (const Item& item : m_batch) m_write(item.logger, item.event);
    const uint64_t count = m_batch.size();
    m_batch.clear();  // the records are freed outside the lock
    lock.lock();
    m_written += count;
    m_moved.notify_all();
  }
}

}  // namespace details
}  // namespace Base
