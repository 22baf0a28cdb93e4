#ifndef EVENTUPLOAD_OUTBOX_OUTBOXSTORE_H_
#define EVENTUPLOAD_OUTBOX_OUTBOXSTORE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EventUpload/Outbox/OutboxRow.h"
#include "Runtime/Mutex.h"

namespace comm_methodlib {
namespace runtime {
class File;
}  // namespace runtime
}  // namespace comm_methodlib

struct sqlite3;

namespace comm_methodlib {

class CSqliteStatement;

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
// used, with a log line at most once a second; nothing throws (Open with
// `create` false answers false for a missing file without a line). A file that is corrupt or not a
// database, or an older form of the outbox, is moved aside as
// <path>.corrupt (replacing an older one) and a fresh one is made, with one
// log line.
//
// Only this outbox is written: the file (and its -wal and -shm) must be a
// regular file of this user, never reached through a symbolic link, and
// carry the outbox's application id and schema version (or be a new, empty
// database). Anything else at the path (a link, dangling or not, a
// directory, another user's file, another application's database, a newer
// form of the outbox) is left as it is, content and mode, logged once, and
// the object stays closed: Open answers false from then on. Disk full or a read-only directory:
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
// What is deleted is gone: deleted rows leave zeros in the file
// (secure_delete), and once the outbox is empty after a delivery, and after
// every Purge, the journal is checkpointed and truncated, so neither file
// holds a body that was delivered or taken back. A file of the previous
// version (2, before rows had keys) is upgraded in place when opened.
//
// Fork: the connection records the process id; a call in a forked child
// leaves the parent's connection untouched (closing it there could release
// the parent's locks) and opens its own. Every call runs under one
// process-wide lock that a fork takes, so no thread of the parent is inside
// SQLite at the fork (a fork waits for a call under way, up to its busy
// timeout).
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

  // Adds the rows (ids are assigned) in one transaction, through one
  // prepared statement. A row that would not fit the byte bound even alone
  // is refused by itself (counted and logged like the bounds' drops), never
  // at the others' cost. When the bounds are exceeded the oldest rows are
  // dropped, counted and logged at most once a second ("usage outbox full:
  // N oldest events dropped"); ReportDrops writes the rest.
  // `lastId`, when given, receives the id of the last row written.
  [[nodiscard]] bool Append(const std::vector<OutboxRow>& rows, int64_t* lastId = nullptr);

  // Whether a body of `bytes` can be kept at all under `limits`.
  static bool FitsAlone(const OutboxLimits& limits, size_t bytes) {
    return static_cast<int64_t>(bytes) <= limits.maxBytes;
  }

  // Logs the drops not yet in a line, if any.
  void ReportDrops();

  // Up to `max` rows not leased by another live process, oldest first,
  // leased to this one for the lease time. Targets are passed through as
  // stored, known or not: the caller decides what an unknown one means.
  [[nodiscard]] std::vector<OutboxRow> Claim(size_t max);

  // After sending claimed rows: `delivered` are deleted, `failed` count one
  // attempt more, and both `failed` and `released` are free to be claimed
  // again. One transaction.
  bool Settle(const std::vector<int64_t>& delivered, const std::vector<int64_t>& failed,
              const std::vector<int64_t>& released);
  // Deletes one delivered (or refused) row at once, in its own short
  // transaction through a statement kept prepared: a replay settles each
  // row as its reply arrives. The journal is truncated by the next Settle
  // that finds the outbox empty. `removed`, when given, says whether the
  // row was still there (another process's Purge may have taken it).
  bool Delete(int64_t id, bool* removed = nullptr);

  // Frees every lease this process holds.
  bool ReleaseLeases();

  // For an exit that will not close the connection (Windows ends the
  // process first): empties the journal into the file and truncates it,
  // without waiting for another connection. A process that ends without
  // closing leaves its journal for the next one to open the outbox, which
  // reads it whole to rebuild its index; unemptied, it grows with every
  // such exit. Busy is no failure (a connection of a thread that ended
  // holds it: the journal then stays); other failures are logged.
  void EmptyJournalAtExit();

  [[nodiscard]] bool GetStats(OutboxStats* stats);
  // Whether a row with an id up to `id` is left (leased or not); true
  // when the file cannot be read.
  [[nodiscard]] bool HasRowsUpTo(int64_t id);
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
  // Of those: older than the age bound, and pushed out by the bounds.
  uint64_t agedCount() const { return m_aged; }
  uint64_t evictedCount() const { return m_evicted; }

  static int64_t NowMs();

 private:
  // Holds s_sqliteGate for its scope (OutboxStore.cpp says why).
  class SqliteGate;
  // Every SQLite call of the stores is made with it held: the helpers that
  // call SQLite require it, the public calls take it.
  static runtime::Mutex s_sqliteGate;

  // kPrevious: the version before this one, upgraded in place (Upgrade).
  enum class OpenResult { kOk, kPrevious, kUnusable, kCorrupt, kOlder, kForeign };
  // Checks the path and opens it; kUnusable when it was refused or failed
  // (logged either way).
  OpenResult OpenOnce(bool create) REQUIRES(s_sqliteGate);
  // Opens the file that `fd` holds, checked, and makes sure it is the outbox.
  OpenResult OpenChecked(runtime::File* file) REQUIRES(s_sqliteGate);
  // Which kind of database m_db is; `why` says why a foreign one is.
  OpenResult Classify(int* rc, std::string* why) REQUIRES(s_sqliteGate);
  // The path holds something that is not this outbox.
  void Refuse(const std::string& why);
  bool EnsureProcess() REQUIRES(s_sqliteGate);
  // Brings a file of the previous version up to this one, its rows kept.
  bool Upgrade(int* rc) REQUIRES(s_sqliteGate);
  // Empties the journal into the file and truncates it, so that no copy of
  // a deleted body stays in it; a failure is logged.
  void Checkpoint() REQUIRES(s_sqliteGate);
  bool IsEmpty() REQUIRES(s_sqliteGate);
  // Truncates the journal when a row was deleted since the last look and
  // the outbox is now empty.
  void CheckpointIfEmptied() REQUIRES(s_sqliteGate);
  void Close() REQUIRES(s_sqliteGate);
  void MoveAside(const char* reason);
  // True when `rc` (an SQLite result) says the file is not a usable
  // database; then it was moved aside and a fresh one opened.
  bool RecoverIfCorrupt(int rc) REQUIRES(s_sqliteGate);
  bool Exec(const char* sql, int* rc = nullptr) REQUIRES(s_sqliteGate);
  bool Begin() REQUIRES(s_sqliteGate);
  void Rollback() REQUIRES(s_sqliteGate);
  bool Commit() REQUIRES(s_sqliteGate);
  bool Insert(CSqliteStatement& insert, const OutboxRow& row, int64_t nowMs) REQUIRES(s_sqliteGate);
  bool EnforceBounds() REQUIRES(s_sqliteGate);
  void DropAged() REQUIRES(s_sqliteGate);
  void NoteDropped(uint64_t count, const char* why);
  void LogDrops(const char* why);
  void LogFailure(const char* what, int rc);

  std::string m_path;
  OutboxLimits m_limits;
  sqlite3* m_db = nullptr;
  std::unique_ptr<CSqliteStatement> m_delete;  // Delete's, on m_db; made at first use
  bool m_deletedSinceCheck = false;            // a row went since CheckpointIfEmptied looked
  long m_pid = 0;                              // process that opened m_db
  std::string m_owner;                         // lease owner: this process and this connection
  bool m_refused = false;                      // the path holds something else: never opened
  uint64_t m_dropped = 0;
  uint64_t m_aged = 0;
  uint64_t m_evicted = 0;
  uint64_t m_unloggedDrops = 0;
  const char* m_unloggedWhy = "full";  // a literal
  int64_t m_lastDropLogMs = 0;
  int64_t m_lastFailureLogMs = 0;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_OUTBOX_OUTBOXSTORE_H_
