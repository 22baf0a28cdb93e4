#ifndef BASE_SRC_LOGWRITER_H_
#define BASE_SRC_LOGWRITER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

namespace Base {
namespace details {

// Writes log records on a thread of its own, in the order they were handed
// over, so that the thread that logs does not wait for the layout, the
// character conversion and the file write. Records are written in batches,
// at most about 10 ms after they were handed over; an idle writer sleeps
// without a timeout. Records are complete when handed over (time, location,
// text, diagnostic contexts), so a line reads the same as one written at
// once. The one exception is the thread name: log4cxx's event refers to the
// making thread's own thread-local copy, so a thread that handed records
// over waits, as it ends, until they are written (see Push).
//
// Threading: every member is thread-safe. A fork child gets a fresh, empty
// writer on its first record; the records queued in the parent are the
// parent's to write. Never destroyed: its thread may be waiting at exit.
class CLogWriter {
 public:
  // Writes one record through its logger's appenders; runs on the writer
  // thread, or on the caller's when no thread could be started.
  using WriteFn = void (*)(const log4cxx::LoggerPtr& logger, const log4cxx::spi::LoggingEventPtr& event);

  // The process's writer (a new one in a fork child).
  static CLogWriter& Instance(WriteFn write);

  // Queues the record. When the queue is full the caller waits for room;
  // when no writer thread can be started it writes the record itself. The
  // calling thread, when it ends, waits until its records are written:
  // until then they refer to its thread-local state.
  void Push(const log4cxx::LoggerPtr& logger, log4cxx::spi::LoggingEventPtr event);

  // Waits until every record pushed before the call is written, at most
  // `bound`. True when they were.
  bool Flush(std::chrono::milliseconds bound);

  // Waits until every record up to the `pushed`-th is written; returns at
  // once in a fork child of the writer's process, where nothing writes them.
  void AwaitWritten(uint64_t pushed);

  CLogWriter(const CLogWriter&) = delete;
  CLogWriter& operator=(const CLogWriter&) = delete;

 private:
  struct Item {
    log4cxx::LoggerPtr logger;
    log4cxx::spi::LoggingEventPtr event;
  };

  CLogWriter(WriteFn write, uint64_t generation, CLogWriter* previous)
      : m_write(write), m_generation(generation), m_previous(previous) {}
  bool StartLocked();
  void Run();
  // Writes what is queued on the calling thread once the writer thread
  // has ended with the process's other threads (Windows' exit).
  void WriteHereWithoutThreads();
  // The calling thread's last record, waited for as the thread ends.
  void KeepThreadUntilWritten(uint64_t pushed);

  static const std::size_t kQueueLimit = 4096;
  static const std::size_t kBatchWake = 256;               // a batch this large is written at once
  static constexpr std::chrono::milliseconds kGather{10};  // otherwise records wait at most this

  const WriteFn m_write;
  const uint64_t m_generation;  // the fork generation it serves
  // The writer it replaced in a fork child: left as the fork froze it (its
  // lock may be held), and kept reachable.
  [[maybe_unused]] CLogWriter* const m_previous;
  std::mutex m_mutex;
  std::condition_variable m_wake;   // the writer: records are waiting
  std::condition_variable m_moved;  // producers and Flush: records were taken or written
  std::deque<Item> m_queue;
  // The writer thread's batch, swapped with m_queue: taking a batch
  // allocates nothing (a new deque would), so running out of memory cannot
  // end the thread.
  std::deque<Item> m_batch;
  uint64_t m_pushed = 0;
  uint64_t m_written = 0;
  bool m_started = false;
  bool m_startFailed = false;
  bool m_resting = true;    // the writer waits for a first record, without a timeout
  bool m_flushing = false;  // a caller waits for the records so far
};

}  // namespace details
}  // namespace Base

#endif  // BASE_SRC_LOGWRITER_H_
