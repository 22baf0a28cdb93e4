#include "EventUpload/Outbox/OutboxStore.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "EventUpload/Outbox/SqliteStatement.h"
#include "Runtime/Env.h"
#include "Runtime/FileCheck.h"
#include "Runtime/Log.h"
#include "Runtime/ProcessFork.h"

namespace comm_methodlib {
namespace {

const char kSchema[] =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS events("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " target INTEGER NOT NULL,"
    " body BLOB NOT NULL,"
    " queued_at INTEGER NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " lease_owner TEXT NOT NULL DEFAULT '',"
    " lease_until INTEGER NOT NULL DEFAULT 0,"
    " idem_key TEXT NOT NULL DEFAULT '');"
    // Totals kept by triggers: the bounds are checked without a scan, and
    // they hold for every process writing the file.
    "CREATE TABLE IF NOT EXISTS totals("
    " one INTEGER PRIMARY KEY CHECK(one = 1), rows INTEGER NOT NULL, bytes INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO totals VALUES(1, 0, 0);"
    "CREATE TRIGGER IF NOT EXISTS events_added AFTER INSERT ON events BEGIN"
    " UPDATE totals SET rows = rows + 1, bytes = bytes + length(NEW.body); END;"
    "CREATE TRIGGER IF NOT EXISTS events_removed AFTER DELETE ON events BEGIN"
    " UPDATE totals SET rows = rows - 1, bytes = bytes - length(OLD.body); END;"
    // kApplicationId and kSchemaVersion.
    "PRAGMA application_id = 1129139279;"
    "PRAGMA user_version = 3;"
    "COMMIT;";

// Version 2 to 3: each row gets the key it is sent under; a row of version
// 2 gets a random one, kept from then on.
const char kKeyColumn[] =
    "ALTER TABLE events ADD COLUMN idem_key TEXT NOT NULL DEFAULT '';"
    "UPDATE events SET idem_key = lower(hex(randomblob(16)));"
    "PRAGMA user_version = 3;";

const char kFileName[] = "UsageSpool.db";
const int64_t kLogIntervalMs = 1000;

// How deep the calling thread is in COutboxStore::SqliteGate.
thread_local int t_gateDepth = 0;

runtime::Mutex g_abandonedMutex;

// Connections left behind by a fork: never used or closed again, kept
// reachable so that leak checkers see them as kept.
std::vector<sqlite3*>* AbandonedConnections() REQUIRES(g_abandonedMutex) {
  static std::vector<sqlite3*>* list = new std::vector<sqlite3*>;
  return list;
}

bool IsCorruption(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string NewOwner() {
  const unsigned long long token = runtime::RandomBits();
  char text[48];
  std::snprintf(text, sizeof(text), "%ld-%016llx", runtime::ProcessId(), token);
  return text;
}

// Marks a file as this outbox: the application id tells it from other
// applications' databases, the version from its own older forms.
const int32_t kApplicationId = 0x434d4c4f;  // "CMLO"
const int32_t kSchemaVersion = 3;
// The version before, whose rows are read and sent once its file is
// brought up to this one.
const int32_t kPreviousVersion = 2;
// Before versions were kept: the same tables, user_version 0.
const char* const kOldTables[] = {"events", "totals", "sqlite_sequence"};

using runtime::FileCheck;

// The library's rule for files it writes, with the owner check: the outbox
// is written for as long as the process runs.
FileCheck CheckRegularFile(const std::string& path, std::string* why) {
  return runtime::CheckRegularFile(path, runtime::FileOwner::kThisUser, why);
}

// Opens the database file itself, never through a link, creating it
// owner-only before SQLite sees it (on POSIX SQLite gives its -wal and
// -shm files the mode of the database; on Windows they are made here
// first, owner-only too). The journal files must be absent or regular
// files of this user as well. Answers the open, checked file, or a closed
// one with the check's result in `check`.
runtime::File OpenFileChecked(const std::string& path, bool create, FileCheck* check, std::string* why) {
  for (const char* suffix : {"-wal", "-shm"}) {
    const FileCheck journal = CheckRegularFile(path + suffix, why);
    if (journal == FileCheck::kRefused || journal == FileCheck::kError) {
      *why = std::string("its ") + (suffix + 1) + " file: " + *why;
      *check = journal;
      return runtime::File();
    }
  }
  *check = CheckRegularFile(path, why);
  if (*check == FileCheck::kMissing && !create) return runtime::File();
  if (*check != FileCheck::kOk && *check != FileCheck::kMissing) return runtime::File();
  // Created new, or opened as itself: whatever appeared at the path since
  // the check, a link among it, makes the open fail instead of being
  // followed.
  runtime::File file;
  const runtime::OpenHow how =
      *check == FileCheck::kMissing ? runtime::OpenHow::kCreateNewOwnerOnly : runtime::OpenHow::kReadWrite;
  *check = runtime::OpenFile(path, how, &file, why);
  if (*check == FileCheck::kMissing) *check = FileCheck::kError;  // gone since the check
  if (*check != FileCheck::kOk) return runtime::File();
  if (!file.IsRegularOfThisUser(why)) {
    *check = FileCheck::kRefused;
    return runtime::File();
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    if (!runtime::PrepareJournalFile(path + suffix, why)) {
      *why = std::string("its ") + (suffix + 1) + " file: " + *why;
      *check = FileCheck::kError;
      return runtime::File();
    }
  }
  return file;
}

int64_t PragmaInt(sqlite3* db, const char* sql, int* rc) {
  CSqliteStatement pragma(db, sql);
  *rc = pragma.Step();
  if (*rc != SQLITE_ROW) return 0;
  *rc = SQLITE_OK;
  return pragma.Int(0);
}

// The totals and the oldest row's time; SQLITE_OK, else the totals' step
// result (SQLITE_DONE when their row is missing).
int ReadStats(sqlite3* db, OutboxStats* stats) {
  CSqliteStatement totals(db, "SELECT rows, bytes FROM totals");
  const int rc = totals.Step();
  if (rc != SQLITE_ROW) return rc;
  stats->rows = totals.Int(0);
  stats->bytes = totals.Int(1);
  CSqliteStatement oldest(db, "SELECT queued_at FROM events ORDER BY id LIMIT 1");
  if (oldest.Step() == SQLITE_ROW) stats->oldestQueuedAtMs = oldest.Int(0);
  return SQLITE_OK;
}

}  // namespace

// Every SQLite call of the library's stores is made under this lock, which
// a fork takes and releases in both processes: no thread of ours is then
// inside SQLite, so none holds one of SQLite's process-wide locks (its
// file layer's, its allocator's) for a child to wait on for ever. SQLite's
// own locks are never taken here, so their order inside SQLite is never
// crossed. A plain mutex, so that the child (whose thread has another id)
// can release it; a call nested on the same thread (recovering a corrupt
// file opens it again) passes through.
runtime::Mutex COutboxStore::s_sqliteGate;

class SCOPED_CAPABILITY COutboxStore::SqliteGate {
 public:
  // Only the outermost gate of a thread locks: the analysis cannot follow
  // the depth, so the two bodies are not checked.
  // Once Windows has ended the other threads at exit (no fork can come
  // then), an ended thread may still hold it: it is passed by.
  SqliteGate() ACQUIRE(s_sqliteGate) NO_THREAD_SAFETY_ANALYSIS : m_locks(!runtime::OtherThreadsEnded()) {
    if (m_locks && t_gateDepth++ == 0) s_sqliteGate.Lock();
  }
  ~SqliteGate() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (m_locks && --t_gateDepth == 0) s_sqliteGate.Unlock();
  }
  SqliteGate(const SqliteGate&) = delete;
  SqliteGate& operator=(const SqliteGate&) = delete;

  static void LockForFork() ACQUIRE(s_sqliteGate) { s_sqliteGate.Lock(); }
  static void UnlockAfterFork() RELEASE(s_sqliteGate) { s_sqliteGate.Unlock(); }

  static const bool kReady;

 private:
  const bool m_locks;
};

const bool COutboxStore::SqliteGate::kReady =
    sqlite3_initialize() == SQLITE_OK &&
    (runtime::CProcessFork::AddHandlers(&LockForFork, &UnlockAfterFork, &UnlockAfterFork), true);

std::string OutboxFilePath(const std::string& setting, const std::string& componentDir) {
  if (setting == "off") return std::string();
  if (!setting.empty()) return setting;
  if (componentDir.empty()) return std::string();
  return componentDir + (componentDir.back() == '/' ? "" : "/") + kFileName;
}

COutboxStore::COutboxStore(const std::string& path, const OutboxLimits& limits) : m_path(path), m_limits(limits) {}

COutboxStore::~COutboxStore() {
  SqliteGate gate;
  if (m_db != nullptr && m_pid == runtime::ProcessId()) {
    Close();
  } else {
    (void)m_delete.release();  // a forked parent's statement, like its connection, is left alone
  }
}

int64_t COutboxStore::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool COutboxStore::Open(bool create) {
  SqliteGate gate;
  (void)SqliteGate::kReady;
  if (m_db != nullptr) return EnsureProcess();
  if (m_refused) return false;
  OpenResult result = OpenOnce(create);
  if (result == OpenResult::kCorrupt || result == OpenResult::kOlder) {
    MoveAside(result == OpenResult::kOlder ? "is an older form of the outbox" : "is not a usable database");
    result = OpenOnce(true);
  }
  if (result != OpenResult::kOk) return false;
  DropAged();
  return true;
}

void COutboxStore::Refuse(const std::string& why) {
  m_refused = true;
  CML_LOG_ERROR("[2.0][COutboxStore::Open] usage outbox %s is left as it is and not used: %s", m_path.c_str(),
                why.c_str());
}

COutboxStore::OpenResult COutboxStore::OpenOnce(bool create) {
  FileCheck check = FileCheck::kOk;
  std::string why;
  runtime::File file = OpenFileChecked(m_path, create, &check, &why);
  if (!file.IsOpen()) {
    if (check == FileCheck::kRefused) {
      Refuse(why);
    } else if (check == FileCheck::kError) {
      CML_LOG_ERROR("[2.0][COutboxStore::Open] usage outbox %s cannot be opened: %s", m_path.c_str(), why.c_str());
    }
    return OpenResult::kUnusable;
  }
  return OpenChecked(&file);
}

COutboxStore::OpenResult COutboxStore::OpenChecked(runtime::File* file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    LogFailure("open", rc);
    sqlite3_close(db);
    return OpenResult::kUnusable;
  }
  m_db = db;
  m_pid = runtime::ProcessId();
  m_owner = NewOwner();
  sqlite3_extended_result_codes(m_db, 1);
  sqlite3_busy_timeout(m_db, m_limits.busyTimeoutMs);
  if (!runtime::SameFile(*file, m_path)) {
    Close();
    Refuse("it was replaced while being opened");
    return OpenResult::kUnusable;
  }
  std::string why;
  const OpenResult kind = Classify(&rc, &why);
  if (kind == OpenResult::kForeign) {
    Close();
    Refuse(why);
    return kind;
  }
  bool ok = kind == OpenResult::kOk || kind == OpenResult::kPrevious;
  // secure_delete: a row deleted (delivered, purged, trimmed) leaves zeros,
  // not its body, in the pages it had; the journal's copies go with the
  // truncating checkpoints (Checkpoint).
  if (ok) {
    ok = Exec("PRAGMA journal_mode=WAL", &rc) && Exec("PRAGMA synchronous=NORMAL", &rc) &&
         Exec("PRAGMA secure_delete=ON", &rc) && (kind == OpenResult::kOk || Upgrade(&rc)) && Exec(kSchema, &rc);
  }
  if (ok) {
    CSqliteStatement check(m_db, "PRAGMA quick_check");
    rc = check.Step();
    ok = rc == SQLITE_ROW && check.Blob(0) == "ok";
    if (!ok && rc == SQLITE_ROW) rc = SQLITE_CORRUPT;
  }
  if (ok) {
    // Only now is it known to be this outbox: then its access is narrowed.
    std::string ignored;
    (void)file->RestrictToOwner(&ignored);
    return OpenResult::kOk;
  }
  Close();
  if (kind == OpenResult::kOlder) return kind;
  if (IsCorruption(rc)) return OpenResult::kCorrupt;
  LogFailure("open", rc);
  return OpenResult::kUnusable;
}

// Reads only: a database that is not this outbox is not written to.
COutboxStore::OpenResult COutboxStore::Classify(int* rc, std::string* why) {
  const int64_t application = PragmaInt(m_db, "PRAGMA application_id", rc);
  if (*rc != SQLITE_OK) return OpenResult::kUnusable;
  const int64_t version = PragmaInt(m_db, "PRAGMA user_version", rc);
  if (*rc != SQLITE_OK) return OpenResult::kUnusable;
  if (application == kApplicationId) {
    if (version == kSchemaVersion) return OpenResult::kOk;
    if (version == kPreviousVersion) return OpenResult::kPrevious;
    if (version < kSchemaVersion) return OpenResult::kOlder;
    *why = "it is a newer form of the outbox (version " + std::to_string(version) + ")";
    return OpenResult::kForeign;
  }
  if (application != 0 || version != 0) {
    *why = "it is another application's database";
    return OpenResult::kForeign;
  }
  CSqliteStatement tables(m_db, "SELECT name FROM sqlite_master WHERE type = 'table'");
  int count = 0, known = 0, events = 0, totals = 0;
  while ((*rc = tables.Step()) == SQLITE_ROW) {
    const std::string name = tables.Blob(0);
    ++count;
    for (const char* old : kOldTables) known += name == old ? 1 : 0;
    events += name == "events" ? 1 : 0;
    totals += name == "totals" ? 1 : 0;
  }
  if (*rc != SQLITE_DONE) return OpenResult::kUnusable;
  *rc = SQLITE_OK;
  if (count == 0) return OpenResult::kOk;  // a new file: the schema is made
  if (known == count && events == 1 && totals == 1) return OpenResult::kOlder;
  *why = "it is another application's database";
  return OpenResult::kForeign;
}

// Another process may have upgraded the file since Classify read its
// version: it is read again under the write lock.
bool COutboxStore::Upgrade(int* rc) {
  if (!Exec("BEGIN IMMEDIATE", rc)) return false;
  const int64_t version = PragmaInt(m_db, "PRAGMA user_version", rc);
  if (*rc == SQLITE_OK && version == kPreviousVersion) (void)Exec(kKeyColumn, rc);
  if (*rc != SQLITE_OK) {
    Rollback();
    return false;
  }
  return Exec("COMMIT", rc);
}

void COutboxStore::Checkpoint() {
  if (sqlite3_get_autocommit(m_db) == 0) return;
  const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc != SQLITE_OK) LogFailure("checkpoint", rc);
}

void COutboxStore::EmptyJournalAtExit() {
  SqliteGate gate;
  if (m_db == nullptr || sqlite3_get_autocommit(m_db) == 0) return;
  sqlite3_busy_timeout(m_db, 0);
  const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) LogFailure("checkpoint", rc);
}

bool COutboxStore::EnsureProcess() {
  if (m_db == nullptr) return Open(true);
  if (m_pid == runtime::ProcessId()) return true;
  {
    runtime::MutexLock lock(&g_abandonedMutex);
    AbandonedConnections()->push_back(m_db);
  }
  (void)m_delete.release();  // the parent's: never finalised here, like its connection
  m_db = nullptr;
  return Open(true);
}

void COutboxStore::Close() {
  m_delete.reset();
  sqlite3_close_v2(m_db);
  m_db = nullptr;
}

void COutboxStore::MoveAside(const char* reason) {
  const std::string aside = m_path + ".corrupt";
  std::string why;
  const bool moved = runtime::MoveReplacing(m_path, aside, &why);
  // The journal files belong to the file moved aside.
  std::string ignored;
  (void)runtime::RemoveFile(m_path + "-wal", &ignored);
  (void)runtime::RemoveFile(m_path + "-shm", &ignored);
  if (moved) {
    CML_LOG_ERROR("[2.0][COutboxStore::Open] usage outbox %s %s: moved aside as %s", m_path.c_str(), reason,
                  aside.c_str());
  } else {
    CML_LOG_ERROR("[2.0][COutboxStore::Open] usage outbox %s %s and cannot be moved: %s", m_path.c_str(), reason,
                  why.c_str());
  }
}

bool COutboxStore::RecoverIfCorrupt(int rc) {
  if (!IsCorruption(rc)) return false;
  Close();
  MoveAside("is not a usable database");
  return Open(true);
}

bool COutboxStore::Exec(const char* sql, int* rc) {
  const int result = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
  if (rc != nullptr) *rc = result;
  return result == SQLITE_OK;
}

bool COutboxStore::Begin() {
  int rc = SQLITE_OK;
  if (Exec("BEGIN IMMEDIATE", &rc)) return true;
  if (!RecoverIfCorrupt(rc)) {
    LogFailure("lock", rc);
    return false;
  }
  return Exec("BEGIN IMMEDIATE");
}

void COutboxStore::Rollback() {
  if (m_db != nullptr && !sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
}

bool COutboxStore::Commit() {
  int rc = SQLITE_OK;
  if (Exec("COMMIT", &rc)) return true;
  LogFailure("commit", rc);
  Rollback();
  RecoverIfCorrupt(rc);
  return false;
}

bool COutboxStore::Append(const std::vector<OutboxRow>& rows, int64_t* lastId) {
  SqliteGate gate;
  if (rows.empty()) return true;
  if (!EnsureProcess() || !Begin()) return false;
  const int64_t now = NowMs();
  uint64_t tooLarge = 0;
  {
    // A row written without a key gets one of its own.
    CSqliteStatement insert(m_db,
                            "INSERT INTO events(target, body, queued_at, attempts, idem_key)"
                            " VALUES(?1, ?2, ?3, ?4, coalesce(nullif(?5, ''), lower(hex(randomblob(16)))))");
    for (const OutboxRow& row : rows) {
      if (!FitsAlone(m_limits, row.body.size())) {
        ++tooLarge;
        continue;
      }
      if (!Insert(insert, row, now)) {
        Rollback();
        return false;
      }
    }
  }
  const int64_t last = sqlite3_last_insert_rowid(m_db);
  if (!EnforceBounds()) {
    Rollback();
    return false;
  }
  if (!Commit()) return false;
  if (lastId != nullptr) *lastId = last;
  if (tooLarge != 0) {
    m_dropped += tooLarge;
    CML_LOG_ERROR("[2.0][COutboxStore::Append] usage outbox: %llu events larger than its byte bound refused",
                  static_cast<unsigned long long>(tooLarge));
  }
  return true;
}

bool COutboxStore::Insert(CSqliteStatement& insert, const OutboxRow& row, int64_t nowMs) {
  insert.Bind(1, static_cast<int64_t>(row.target));
  insert.BindBlob(2, row.body);
  insert.Bind(3, row.queuedAtMs != 0 ? row.queuedAtMs : nowMs);
  insert.Bind(4, row.attempts);
  insert.BindText(5, row.key);
  const int rc = insert.Step();
  insert.Reset();
  if (rc == SQLITE_DONE) return true;
  LogFailure("write", rc);
  return false;
}

bool COutboxStore::EnforceBounds() {
  CSqliteStatement totals(m_db, "SELECT rows, bytes FROM totals");
  if (totals.Step() != SQLITE_ROW) return false;
  int64_t rows = totals.Int(0);
  int64_t bytes = totals.Int(1);
  if (rows <= m_limits.maxRows && bytes <= m_limits.maxBytes) return true;
  CSqliteStatement oldest(m_db, "SELECT id, length(body) FROM events ORDER BY id");
  int64_t lastId = -1;
  uint64_t count = 0;
  while ((rows > m_limits.maxRows || bytes > m_limits.maxBytes) && oldest.Step() == SQLITE_ROW) {
    lastId = oldest.Int(0);
    bytes -= oldest.Int(1);
    --rows;
    ++count;
  }
  if (count == 0) return true;
  CSqliteStatement drop(m_db, "DELETE FROM events WHERE id <= ?1");
  drop.Bind(1, lastId);
  const int rc = drop.Step();
  if (rc != SQLITE_DONE) {
    LogFailure("trim", rc);
    return false;
  }
  m_evicted += count;
  NoteDropped(count, "full");
  return true;
}

void COutboxStore::DropAged() {
  CSqliteStatement drop(m_db, "DELETE FROM events WHERE queued_at < ?1");
  drop.Bind(1, NowMs() - m_limits.maxAgeMs);
  if (drop.Step() != SQLITE_DONE) return;
  const int count = sqlite3_changes(m_db);
  if (count > 0) {
    m_dropped += static_cast<uint64_t>(count);
    m_aged += static_cast<uint64_t>(count);
    CML_LOG_ERROR("[2.0][COutboxStore::Open] usage outbox: %d events older than %lld days dropped", count,
                  static_cast<long long>(m_limits.maxAgeMs / (24LL * 60 * 60 * 1000)));
  }
}

void COutboxStore::NoteDropped(uint64_t count, const char* why) {
  m_dropped += count;
  m_unloggedDrops += count;
  m_unloggedWhy = why;
  const int64_t now = NowMs();
  if (m_lastDropLogMs != 0 && now - m_lastDropLogMs < kLogIntervalMs) return;
  LogDrops(why);
}

void COutboxStore::ReportDrops() {
  if (m_unloggedDrops != 0) LogDrops(m_unloggedWhy);
}

void COutboxStore::LogDrops(const char* why) {
  m_lastDropLogMs = NowMs();
  CML_LOG_ERROR("[2.0][COutboxStore::Append] usage outbox %s: %llu oldest events dropped (%llu so far)", why,
                static_cast<unsigned long long>(m_unloggedDrops), static_cast<unsigned long long>(m_dropped));
  m_unloggedDrops = 0;
}

std::vector<OutboxRow> COutboxStore::Claim(size_t max) {
  SqliteGate gate;
  std::vector<OutboxRow> rows;
  if (max == 0 || !EnsureProcess() || !Begin()) return rows;
  const int64_t now = NowMs();
  {
    CSqliteStatement pick(m_db,
                          "SELECT id, target, body, queued_at, attempts, idem_key FROM events"
                          " WHERE lease_until <= ?1 ORDER BY id LIMIT ?2");
    pick.Bind(1, now);
    pick.Bind(2, static_cast<int64_t>(max));
    int rc;
    while ((rc = pick.Step()) == SQLITE_ROW) {
      OutboxRow row;
      row.id = pick.Int(0);
      row.target = static_cast<OutboxTarget>(pick.Int(1));
      row.body = pick.Blob(2);
      row.queuedAtMs = pick.Int(3);
      row.attempts = static_cast<int32_t>(pick.Int(4));
      row.key = pick.Blob(5);
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
      LogFailure("read", rc);
      rows.clear();
    }
    CSqliteStatement lease(m_db, "UPDATE events SET lease_owner = ?1, lease_until = ?2 WHERE id = ?3");
    for (const OutboxRow& row : rows) {
      lease.BindText(1, m_owner);
      lease.Bind(2, now + m_limits.leaseMs);
      lease.Bind(3, row.id);
      const int leased = lease.Step();
      if (leased != SQLITE_DONE) {
        LogFailure("lease", leased);
        rows.clear();
        break;
      }
      lease.Reset();
    }
  }
  if (rows.empty()) {
    Rollback();
    return rows;
  }
  if (!Commit()) rows.clear();
  return rows;
}

bool COutboxStore::Settle(const std::vector<int64_t>& delivered, const std::vector<int64_t>& failed,
                          const std::vector<int64_t>& released) {
  SqliteGate gate;
  if (delivered.empty() && failed.empty() && released.empty()) {
    if (m_db != nullptr && m_pid == runtime::ProcessId()) CheckpointIfEmptied();
    return true;
  }
  if (!EnsureProcess() || !Begin()) return false;
  bool ok = true;
  {
    // A delivered row goes even when another process took it over meanwhile:
    // it may arrive twice, never zero times.
    CSqliteStatement drop(m_db, "DELETE FROM events WHERE id = ?1");
    for (int64_t id : delivered) {
      drop.Bind(1, id);
      ok = ok && drop.Step() == SQLITE_DONE;
      drop.Reset();
    }
    CSqliteStatement release(m_db,
                             "UPDATE events SET attempts = attempts + ?1, lease_owner = '', lease_until = 0"
                             " WHERE id = ?2 AND lease_owner = ?3");
    for (const std::vector<int64_t>* list : {&failed, &released}) {
      for (int64_t id : *list) {
        release.Bind(1, list == &failed ? 1 : 0);
        release.Bind(2, id);
        release.BindText(3, m_owner);
        ok = ok && release.Step() == SQLITE_DONE;
        release.Reset();
      }
    }
  }
  if (!ok) {
    LogFailure("settle", sqlite3_errcode(m_db));
    Rollback();
    return false;
  }
  if (!Commit()) return false;
  m_deletedSinceCheck = m_deletedSinceCheck || !delivered.empty();
  CheckpointIfEmptied();
  return true;
}

void COutboxStore::CheckpointIfEmptied() {
  if (!m_deletedSinceCheck) return;
  m_deletedSinceCheck = false;
  if (IsEmpty()) Checkpoint();
}

bool COutboxStore::Delete(int64_t id, bool* removed) {
  SqliteGate gate;
  if (!EnsureProcess()) return false;
  if (!m_delete) m_delete.reset(new CSqliteStatement(m_db, "DELETE FROM events WHERE id = ?1"));
  m_delete->Bind(1, id);
  const int rc = m_delete->Step();
  m_delete->Reset();
  if (rc != SQLITE_DONE) {
    LogFailure("settle", rc);
    return false;
  }
  m_deletedSinceCheck = true;
  if (removed != nullptr) *removed = sqlite3_changes(m_db) > 0;
  return true;
}

bool COutboxStore::IsEmpty() {
  CSqliteStatement totals(m_db, "SELECT rows FROM totals");
  return totals.Step() == SQLITE_ROW && totals.Int(0) == 0;
}

bool COutboxStore::ReleaseLeases() {
  SqliteGate gate;
  if (!EnsureProcess()) return false;
  CSqliteStatement release(m_db, "UPDATE events SET lease_owner = '', lease_until = 0 WHERE lease_owner = ?1");
  release.BindText(1, m_owner);
  const int rc = release.Step();
  if (rc == SQLITE_DONE) return true;
  LogFailure("release", rc);
  return false;
}

bool COutboxStore::GetStats(OutboxStats* stats) {
  SqliteGate gate;
  *stats = OutboxStats();
  if (!EnsureProcess()) return false;
  const int rc = ReadStats(m_db, stats);
  if (rc != SQLITE_OK) {
    *stats = OutboxStats();
    LogFailure("read", rc);
    RecoverIfCorrupt(rc);
    return false;
  }
  return true;
}

bool COutboxStore::HasRowsUpTo(int64_t id) {
  SqliteGate gate;
  if (!EnsureProcess()) return true;
  CSqliteStatement any(m_db, "SELECT 1 FROM events WHERE id <= ?1 LIMIT 1");
  any.Bind(1, id);
  const int rc = any.Step();
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) LogFailure("read", rc);
  return true;
}

bool COutboxStore::Purge(int64_t* removed) {
  SqliteGate gate;
  if (!EnsureProcess() || !Begin()) return false;
  if (!Exec("DELETE FROM events")) {
    Rollback();
    return false;
  }
  // Counted before the commit: the triggers' updates are not included.
  const int64_t count = sqlite3_changes(m_db);
  if (!Commit()) return false;
  Checkpoint();
  if (removed != nullptr) *removed = count;
  return true;
}

// Opened for writing but without O_CREAT and with nothing but reads: a
// read-only connection would leave the journal files behind, this one
// removes them as the last connection to close.
bool COutboxStore::Peek(const std::string& path, OutboxPeek* peek, std::string* error) {
  SqliteGate gate;
  *peek = OutboxPeek();
  std::string why;
  if (runtime::CheckRegularFile(path, runtime::FileOwner::kAnyUser, &why) == FileCheck::kMissing) {
    *error = path + ": " + std::strerror(ENOENT);
    return false;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, OutboxLimits().busyTimeoutMs);
    // One read transaction, so the totals and the last id come from the
    // same snapshot: read apart, a row added in between shows a new id
    // beside totals that do not count it yet (an empty outbox, to a caller
    // that takes that for a delivery).
    rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) rc = ReadStats(db, &peek->stats);
  if (rc == SQLITE_OK) {
    CSqliteStatement last(db, "SELECT seq FROM sqlite_sequence WHERE name = 'events'");
    rc = last.Step();
    if (rc == SQLITE_ROW) peek->lastId = last.Int(0);
    rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  if (db != nullptr && !sqlite3_get_autocommit(db)) (void)sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    *error = path + " is not a readable usage outbox: " +
             (rc == SQLITE_DONE ? "its totals row is missing"
              : db != nullptr   ? sqlite3_errmsg(db)
                                : sqlite3_errstr(rc));
    *peek = OutboxPeek();
  }
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

void COutboxStore::SetBusyTimeout(int ms) {
  SqliteGate gate;
  m_limits.busyTimeoutMs = ms;
  if (m_db != nullptr && m_pid == runtime::ProcessId()) sqlite3_busy_timeout(m_db, ms);
}

// Faults repeat while the disk stays full: one line a second at most.
void COutboxStore::LogFailure(const char* what, int rc) {
  const int64_t now = NowMs();
  if (m_lastFailureLogMs != 0 && now - m_lastFailureLogMs < kLogIntervalMs) return;
  m_lastFailureLogMs = now;
  CML_LOG_ERROR("[2.0][COutboxStore] usage outbox %s: %s failed: %s", m_path.c_str(), what, sqlite3_errstr(rc));
}

}  // namespace comm_methodlib
