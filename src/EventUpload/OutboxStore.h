#ifndef EVENTUPLOAD_OUTBOXSTORE_H_
#define EVENTUPLOAD_OUTBOXSTORE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "EventUpload/OutboxRow.h"

struct sqlite3;

namespace comm_methodlib {

// The outbox file for the KORVEX_USAGE_SPOOL value `setting` and the
// component directory `componentDir`: the setting when it names a file,
// else "UsageSpool.db" in the directory; empty for "off" or when neither
// gives one.
std::string OutboxFilePath(const std::string& setting, const std::string& componentDir);

// What COutboxStore::Peek reads from a file.
struct OutboxPeek {
  OutboxStats stats;
  // The highest id ever given to a row (0 before the first): it grows with
  // every row added, also when rows are sent and deleted meanwhile.
  int64_t lastId = 0;
};

// The usage outbox: one SQLite file holding the events that could not be
// delivered yet, oldest first.
//
// Failure: every call answers false (or nothing) when the file cannot be
// used, with a log line; nothing throws. A file that is corrupt or not a
// database is moved aside as <path>.corrupt (replacing an older one) and a
// fresh one is made, with one log line. Disk full or a read-only directory:
// the rows of that call are not written (false, logged); the next call tries
// again.
//
// Threading: not thread-safe; one owner serialises the calls. Another
// process may use the same file at once: writes wait for it up to the busy
// timeout, and a row is sent by one process at a time because Claim leases
// it (an expired lease, left by a dead process, is taken over).
//
// Durability: WAL journal with synchronous=NORMAL, so a process killed at
// any point leaves a file that opens cleanly and holds every committed row
// (a power cut may lose the last commits). The file is created with mode
// 0600: the bodies hold the data-source identifier.
//
// Fork: the connection records the process id; a call in a forked child
// leaves the parent's connection untouched (closing it there could release
// the parent's locks) and opens its own.
class COutboxStore {
 public:
  COutboxStore(const std::string& path, const OutboxLimits& limits);
  ~COutboxStore();
  COutboxStore(const COutboxStore&) = delete;
  COutboxStore& operator=(const COutboxStore&) = delete;

  // Opens the file, creating it (and only it, not its directory) when
  // `create`; drops rows older than the age bound. With `create` false a
  // missing file answers false without a log line.
  bool Open(bool create = true);
  bool IsOpen() const { return m_db != nullptr; }

  // Adds the rows (ids are assigned) in one transaction. When the bounds
  // are exceeded the oldest rows are dropped, counted and logged at most
  // once a second ("usage outbox full: N oldest events dropped").
  bool Append(const std::vector<OutboxRow>& rows);

  // Up to `max` rows not leased by another live process, oldest first,
  // leased to this one for the lease time.
  std::vector<OutboxRow> Claim(size_t max);

  // After sending claimed rows: `delivered` are deleted, `failed` count one
  // attempt more, and both `failed` and `released` are free to be claimed
  // again. One transaction.
  bool Settle(const std::vector<int64_t>& delivered, const std::vector<int64_t>& failed,
              const std::vector<int64_t>& released);

  // Frees every lease this process holds.
  bool ReleaseLeases();

  bool GetStats(OutboxStats* stats);
  // Deletes every row; `removed`, when given, is set to how many.
  bool Purge(int64_t* removed = nullptr);

  // Reads what the file at `path` holds without changing anything: no
  // file, directory or table is created, no aged row is dropped and a file
  // that is not an outbox stays as it is (for a tool that inspects a file
  // without sending its rows). False with `error` set, and no log line,
  // when the file is missing or is not a readable outbox.
  static bool Peek(const std::string& path, OutboxPeek* peek, std::string* error);

  // Waiting for another process's write lock; for the last write at exit.
  void SetBusyTimeout(int ms);

  const std::string& path() const { return m_path; }
  // Rows dropped by the bounds since this object was made.
  uint64_t droppedCount() const { return m_dropped; }

  static int64_t NowMs();

 private:
  enum class OpenResult { kOk, kUnusable, kCorrupt };
  OpenResult OpenOnce();
  bool EnsureProcess();
  void Close();
  void MoveAside();
  // True when `rc` (an SQLite result) says the file is not a usable
  // database; then it was moved aside and a fresh one opened.
  bool RecoverIfCorrupt(int rc);
  bool Exec(const char* sql, int* rc = nullptr);
  bool Begin();
  void Rollback();
  bool Commit();
  bool Insert(const OutboxRow& row, int64_t nowMs);
  bool EnforceBounds();
  void DropAged();
  void NoteDropped(uint64_t count, const char* why);
  void LogFailure(const char* what, int rc);

  std::string m_path;
  OutboxLimits m_limits;
  sqlite3* m_db = nullptr;
  long m_pid = 0;  // process that opened m_db
  std::string m_owner;  // lease owner: this process and this connection
  uint64_t m_dropped = 0;
  uint64_t m_unloggedDrops = 0;
  int64_t m_lastDropLogMs = 0;
  int64_t m_lastFailureLogMs = 0;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_OUTBOXSTORE_H_
