// The SQLite outbox on real files in temporary directories: order, leases,
// bounds, faults, fork and SIGKILL.
#include <sqlite3.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EventUpload/Outbox/OutboxStore.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using comm_methodlib::COutboxStore;
using comm_methodlib::OutboxLimits;
using comm_methodlib::OutboxRow;
using comm_methodlib::OutboxStats;
using comm_methodlib::OutboxTarget;
using testing_support::LogCapture;
using testing_support::TempDir;

// Only target and body are set. The id, key, queue time and attempt count keep OutboxRow's
// defaults, and a test that needs a particular queue time sets it before Append.
OutboxRow Row(const std::string& body, OutboxTarget target = OutboxTarget::kDirect) {
  OutboxRow row;
  row.target = target;
  row.body = body;
  return row;
}

// Builds numbered bodies that can be made again later, so a test states what it expects by calling
// Rows with the same arguments: Rows(5, 6) gives seq 5 to 10. A size pads with trailing spaces up
// to that many bytes. A body already that long is left whole, so the default 0 pads nothing.
std::vector<OutboxRow> Rows(int from, int count, size_t size = 0) {
  std::vector<OutboxRow> rows;
  for (int i = from; i < from + count; ++i) {
    std::string body = "{\"seq\":" + std::to_string(i) + "}";
    if (body.size() < size) body.append(size - body.size(), ' ');
    rows.push_back(Row(body));
  }
  return rows;
}

// Reducing rows to their bodies lets one comparison check content, count and order together,
// without the fields the store fills in.
std::vector<std::string> Bodies(const std::vector<OutboxRow>& rows) {
  std::vector<std::string> bodies;
  for (const OutboxRow& row : rows) bodies.push_back(row.body);
  return bodies;
}

std::vector<int64_t> Ids(const std::vector<OutboxRow>& rows) {
  std::vector<int64_t> ids;
  for (const OutboxRow& row : rows) ids.push_back(row.id);
  return ids;
}

// A gtest ASSERT cannot be used in a function that returns a value, so a failed read is recorded
// here and the caller goes on with a default OutboxStats.
OutboxStats StatsOf(COutboxStore& store) {
  OutboxStats stats;
  EXPECT_TRUE(store.GetStats(&stats));
  return stats;
}

// gtest builds a new fixture for each test, so tests share neither the directory nor the captured
// log. Tests that loop over cases within one body do share log_, and clear it before they count
// lines.
class OutboxStoreTest : public ::testing::Test {
 protected:
  // The name is appended without a separator, so dir_.path() has to end with one.
  std::string DbPath() const { return dir_.path() + "UsageSpool.db"; }
  TempDir dir_;
  LogCapture log_;
};

TEST_F(OutboxStoreTest, RowsComeBackOldestFirstWithTheirBodiesAndAreDeletedOnlyWhenDelivered) {
  COutboxStore store(DbPath(), OutboxLimits());
  ASSERT_TRUE(store.Open());
  std::vector<OutboxRow> in = Rows(1, 3);
  in[1].target = OutboxTarget::kCloud;
  // This row is the last one appended but has the earliest queue time. It must still be claimed
  // third, so the order is that of appending, not of queuedAtMs.
  in[2].queuedAtMs = COutboxStore::NowMs() - 5000;  // a first-queued time is kept
  ASSERT_TRUE(store.Append(in));

  std::vector<OutboxRow> claimed = store.Claim(10);
  ASSERT_EQ(Bodies(in), Bodies(claimed));
  EXPECT_EQ(OutboxTarget::kCloud, claimed[1].target);
  EXPECT_EQ(in[2].queuedAtMs, claimed[2].queuedAtMs);
  EXPECT_TRUE(store.Claim(10).empty()) << "leased rows are not handed out twice";

  // The three lists have different outcomes: the first row is deleted, the second goes back with
  // one more attempt counted, the third goes back with its count unchanged. Both returned rows can
  // be claimed again at once, without waiting for the lease to run out.
  ASSERT_TRUE(store.Settle({claimed[0].id}, {claimed[1].id}, {claimed[2].id}));
  std::vector<OutboxRow> again = store.Claim(10);
  ASSERT_EQ(2u, again.size());
  EXPECT_EQ(claimed[1].body, again[0].body);
  EXPECT_EQ(1, again[0].attempts);
  EXPECT_EQ(0, again[1].attempts);
  OutboxStats stats = StatsOf(store);
  EXPECT_EQ(2, stats.rows);
  // The byte total counts body sizes alone, not keys or other columns, and must shrink when a
  // delivered row is deleted.
  EXPECT_EQ(static_cast<int64_t>(again[0].body.size() + again[1].body.size()), stats.bytes);

  ASSERT_TRUE(store.Purge());
  EXPECT_EQ(0, StatsOf(store).rows);
  // An empty outbox reports 0 as its oldest queue time, so a reader has to check the row count
  // before working out an age from it.
  EXPECT_EQ(0, StatsOf(store).oldestQueuedAtMs);
}

TEST_F(OutboxStoreTest, TheFileAndItsJournalAreReadableByTheOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "mode 0600 is POSIX's; the Windows access list for the user alone is in tests/Windows";
#else
  // The store stays open while the files are examined, because SQLite removes the -wal file when
  // the last connection closes cleanly.
  COutboxStore store(DbPath(), OutboxLimits());
  ASSERT_TRUE(store.Open());
  ASSERT_TRUE(store.Append(Rows(1, 1)));
  for (const std::string& path : {DbPath(), DbPath() + "-wal"}) {
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st)) << path;
    EXPECT_EQ(0600u, st.st_mode & 0777) << path;
  }
#endif
}

TEST_F(OutboxStoreTest, ExceedingABoundDropsTheOldestRowsAndSaysSo) {
  struct Case {
    const char* name;
    int64_t maxRows;
    int64_t maxBytes;
    int batches;  // of 50 rows of 100 bytes
    int firstKept;
    int64_t kept;
  };
  // Rows are numbered from 1. In "rows", 6 batches make 300 rows and the newest 100 stay, 201 to
  // 300. In "bytes", 100 rows of 100 bytes meet a bound of 2500, so 25 stay, 76 to 100. In
  // "within", 100 rows exactly equal the bound, which must drop nothing.
  const Case cases[] = {
      {"rows", 100, 1 << 20, 6, 201, 100},
      {"bytes", 10000, 2500, 2, 76, 25},
      {"within", 100, 1 << 20, 2, 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    OutboxLimits limits;
    limits.maxRows = c.maxRows;
    limits.maxBytes = c.maxBytes;
    // A new store and file for each case, since droppedCount is compared with the drops of this
    // case alone.
    COutboxStore store(dir.path() + "o.db", limits);
    ASSERT_TRUE(store.Open());
    log_.clear();
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < c.batches; ++b) ASSERT_TRUE(store.Append(Rows(1 + 50 * b, 50, 100)));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // The claim asks for far more than any case keeps, so its size is the number of rows left. The
    // first and last bodies then show that the gap is at the old end.
    std::vector<OutboxRow> rows = store.Claim(100000);
    ASSERT_EQ(static_cast<size_t>(c.kept), rows.size());
    EXPECT_EQ(Rows(c.firstKept, 1, 100)[0].body, rows.front().body);
    EXPECT_EQ(Rows(50 * c.batches, 1, 100)[0].body, rows.back().body);
    const uint64_t dropped = static_cast<uint64_t>(50 * c.batches - c.kept);
    EXPECT_EQ(dropped, store.droppedCount());
    // One line a second at most: a slow (sanitizer) run may span more.
    const size_t lines = log_.matching("usage outbox full: ").size();
    if (dropped == 0) {
      EXPECT_EQ(0u, lines);
    } else {
      EXPECT_GE(lines, 1u);
      // The elapsed time is cut to whole seconds. A run of 0.4 s allows one line; a run of 2.7 s
      // allows three, at about 0, 1 and 2 seconds.
      EXPECT_LE(lines, static_cast<size_t>(1 + seconds));
    }
  }
}

TEST_F(OutboxStoreTest, RowsOlderThanTheAgeBoundAreDroppedWhenTheFileIsOpened) {
  {
    COutboxStore store(DbPath(), OutboxLimits());
    ASSERT_TRUE(store.Open());
    std::vector<OutboxRow> rows = Rows(1, 2);
    // Eight days back, one day past the bound. The other row keeps its default queue time and must
    // survive.
    rows[0].queuedAtMs = COutboxStore::NowMs() - 8LL * 24 * 3600 * 1000;
    ASSERT_TRUE(store.Append(rows));
  }
  // The first store was closed by the end of its block, so this is a real reopening of the file.
  // log_ is not cleared in between, so the single line expected below covers both stores.
  COutboxStore store(DbPath(), OutboxLimits());
  ASSERT_TRUE(store.Open());
  EXPECT_EQ(std::vector<std::string>{Rows(2, 1)[0].body}, Bodies(store.Claim(10)));
  EXPECT_EQ(1u, log_.matching("older than 7 days dropped").size());
}

// Peek reads the totals and the last id from one snapshot while another
// connection adds rows: with no row removed, the rows counted are the ids
// given. (Read apart, a row added in between showed a new id beside totals
// of an empty outbox, which the tool took for a delivery.)
TEST_F(OutboxStoreTest, PeekSeesTheTotalsAndTheLastIdOfOneMoment) {
  // The temporary store creates the schema and is destroyed at the end of this statement. The
  // writer needs that, as its plain INSERT expects the events table to exist.
  ASSERT_TRUE(COutboxStore(DbPath(), OutboxLimits()).Open());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // An ASSERT inside the lambda returns from the lambda only. Without this destructor the
    // peeking loop would then never see done and would run for ever.
    struct Done {
      std::atomic<bool>& done;
      ~Done() { done = true; }  // also when an assertion ends the writer early
    } finished{done};
    // Another process's writes, as SQLite sees them: a connection of its
    // own, outside this process's stores.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(DbPath().c_str(), &db));
    sqlite3_busy_timeout(db, 5000);
    for (int i = 0; i < 3000; ++i) {
      // No transaction is begun, so each INSERT commits by itself and gives Peek another moment to
      // fall between. Ids start at 1 and nothing is deleted, so after 40 inserts both the last id
      // and the row count are 40.
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "INSERT INTO events(target, body, queued_at) VALUES(0, '{}', 0)", nullptr,
                                        nullptr, nullptr));
    }
    sqlite3_close(db);
  });
  // No return before the join: a failure ends the loop.
  for (int peeks = 0; !done; ++peeks) {
    comm_methodlib::OutboxPeek peek;
    std::string error;
    const bool read = COutboxStore::Peek(DbPath(), &peek, &error);
    EXPECT_TRUE(read) << error;
    EXPECT_EQ(peek.lastId, peek.stats.rows) << "after " << peeks << " peeks";
    // Stopping at the first mismatch avoids repeating the same failure thousands of times, and
    // still reaches the join; destroying a thread that was not joined would end the process.
    if (!read || peek.lastId != peek.stats.rows) break;
  }
  writer.join();
}

TEST_F(OutboxStoreTest, TwoConnectionsNeverClaimTheSameRowUntilALeaseExpires) {
  OutboxLimits limits;
  // The lease is short enough to wait out, but the steps up to the empty claim below have to
  // finish within these 300 ms, or the rows of `first` would become claimable early.
  limits.leaseMs = 300;
  COutboxStore first(DbPath(), limits);
  COutboxStore second(DbPath(), limits);
  ASSERT_TRUE(first.Open());
  ASSERT_TRUE(second.Open());
  ASSERT_TRUE(first.Append(Rows(1, 10)));

  std::vector<OutboxRow> a = first.Claim(4);
  // Asks for 100 and gets the six rows left, 5 to 10, since `first` holds 1 to 4.
  std::vector<OutboxRow> b = second.Claim(100);
  EXPECT_EQ(Bodies(Rows(1, 4)), Bodies(a));
  EXPECT_EQ(Bodies(Rows(5, 6)), Bodies(b));
  // Delivering rows 5 to 10 leaves just the four leased to `first`, so the empty claim that
  // follows can be due to nothing but that lease.
  ASSERT_TRUE(second.Settle(Ids(b), {}, {}));
  EXPECT_TRUE(second.Claim(100).empty());

  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // `first` died holding its lease
  EXPECT_EQ(Bodies(a), Bodies(second.Claim(100)));
  // Giving the leases back makes the rows claimable at once. The next claim does not sleep, so it
  // would come back empty if the 300 ms still had to pass.
  ASSERT_TRUE(second.ReleaseLeases());
  EXPECT_EQ(Bodies(a), Bodies(first.Claim(100)));
}

TEST_F(OutboxStoreTest, AFileThatIsNotAUsableDatabaseIsMovedAsideAndReplaced) {
  struct Case {
    const char* name;
    std::string content;
  };
  std::string header = "SQLite format 3";
  // SQLite's magic string is 16 bytes with its terminating zero, which std::string does not take
  // over from the literal, so it is added by hand. The case then starts like a real database and
  // fails further in.
  header.push_back('\0');
  const Case cases[] = {
      {"text", "this is not a database, just some text that is long enough to be looked at\n"},
      {"truncated header", header + std::string(200, '\x7f')},
      {"random", std::string(4096, '\xa5')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.path() + "UsageSpool.db";
    // A .corrupt file is already there, so moving the bad file aside has to replace it. The
    // content check below fails if the older one stays or the new one is altered.
    testing_support::WriteFile(path + ".corrupt", "an older one");
    testing_support::WriteFile(path, c.content);
    log_.clear();
    COutboxStore store(path, OutboxLimits());
    ASSERT_TRUE(store.Open());
    EXPECT_EQ(c.content, testing_support::ReadFile(path + ".corrupt"));
    EXPECT_EQ(1u, log_.matching("moved aside as " + path + ".corrupt").size()) << log_.text();
    ASSERT_TRUE(store.Append(Rows(1, 1)));
    EXPECT_EQ(1, StatsOf(store).rows);
  }
}

// A SQLite file made with `sql`, mode 0644 on POSIX.
void MakeDatabase(const std::string& path, const char* sql) {
  // A failed ASSERT leaves this helper only, not the test that called it.
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
  // The mode set next differs from the 0600 the store gives its own files, so a refused file whose
  // permissions were changed would show in Snapshot.
  sqlite3_close(db);
#ifndef _WIN32
  ::chmod(path.c_str(), 0644);
#endif
}

#ifndef _WIN32

// What lies at a path: kind, mode and content, seen without following links.
std::string Snapshot(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  char mode[16];
  // The whole st_mode is printed, type bits included: a regular file of mode 0644 gives 100644 and
  // a directory of mode 0755 gives 40755. A file replaced by a link or a directory therefore
  // changes the text.
  std::snprintf(mode, sizeof(mode), "%o", static_cast<unsigned>(st.st_mode));
  std::string text = mode;
  if (S_ISREG(st.st_mode)) text += ":" + testing_support::ReadFile(path);
  if (S_ISLNK(st.st_mode)) {
    char target[512] = {0};
    // readlink does not end its result with a zero, so the length it returns bounds the string. A
    // failure returns -1, which is raised to 0 and gives an empty target. Targets over 511 bytes
    // are cut.
    text += ":" + std::string(target, static_cast<size_t>(std::max<ssize_t>(0, ::readlink(path.c_str(), target, 511))));
  }
  return text;
}

#endif

// The outbox's schema before it kept a version.
const char kOlderSchema[] =
    "CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, target INTEGER NOT NULL, body BLOB NOT NULL,"
    " queued_at INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, lease_owner TEXT NOT NULL DEFAULT '',"
    " lease_until INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE totals(one INTEGER PRIMARY KEY CHECK(one = 1), rows INTEGER NOT NULL, bytes INTEGER NOT NULL);"
    "INSERT INTO totals VALUES(1, 1, 2); INSERT INTO events(target, body, queued_at) VALUES(0, '{}', 1);";

// A file of the version before keys is brought up to date in place: its
// rows stay, each gets a key of its own, and they are claimed and sent.
TEST_F(OutboxStoreTest, RowsOfThePreviousVersionAreKeptAndGetKeys) {
  TempDir dir;
  const std::string path = dir.path() + "UsageSpool.db";
  std::string previous = std::string(kOlderSchema) +
                         "INSERT INTO events(target, body, queued_at) VALUES(1, '{\"b\":2}', 1);"
                         "UPDATE totals SET rows = 2, bytes = 9;"
                         "UPDATE events SET queued_at = CAST(strftime('%s', 'now') AS INTEGER) * 1000;"
                         "PRAGMA application_id = 1129139279; PRAGMA user_version = 2;";
  MakeDatabase(path, previous.c_str());
  COutboxStore store(path, OutboxLimits{});
  ASSERT_TRUE(store.Open());
  EXPECT_FALSE(testing_support::Exists(path + ".corrupt"));
  // A row appended after the upgrade has to get along with the old ones: it comes last and gets a
  // key of its own.
  ASSERT_TRUE(store.Append(Rows(3, 1)));
  const std::vector<OutboxRow> rows = store.Claim(10);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ("{}", rows[0].body);
  EXPECT_EQ(OutboxTarget::kCloud, rows[1].target);
  std::set<std::string> keys;
  for (const OutboxRow& row : rows) {
    EXPECT_FALSE(row.key.empty());
    keys.insert(row.key);
  }
  // A set keeps one copy of equal strings, so three entries mean that no two rows share a key.
  EXPECT_EQ(3u, keys.size());
  // Read again by another connection: the keys were stored, not made up.
  COutboxStore again(path, OutboxLimits{});
  ASSERT_TRUE(again.Open());
  // `store` still holds the leases on all three rows. Without this release the second connection
  // would claim nothing.
  ASSERT_TRUE(store.ReleaseLeases());
  const std::vector<OutboxRow> reread = again.Claim(10);
  ASSERT_EQ(3u, reread.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].key, reread[i].key);
}

TEST_F(OutboxStoreTest, OnlyThisOutboxIsEverWrittenWhateverLiesAtItsPath) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links, which wine shows as their targets; the reparse-point refusal is in tests/Windows";
#else
  struct Case {
    const char* name;
    // Puts something at `path`; answers the file whose state must not change.
    std::function<std::string(const std::string& dir, const std::string& path)> place;
    // The answer expected from Open, from Append and from a second Open alike.
    bool opens;
    const char* logged;  // the one line expected, empty for none
  };
  // This schema has a table named totals, as the outbox does, but with other columns. A check on
  // that table name alone would take the file for an outbox.
  const char* kForeign = "CREATE TABLE totals(name TEXT, amount REAL); INSERT INTO totals VALUES('a', 1.5);";
  const Case cases[] = {
      {"regular outbox",
       [](const std::string&, const std::string& path) {
         // The temporary store closes at the end of the statement, leaving a finished outbox file.
         // The empty string returned means that there is no file to watch, since this one is meant
         // to be written.
         COutboxStore(path, OutboxLimits()).Open();
         return std::string();
       },
       true, ""},
      {"link to another SQLite file",
       [&](const std::string& dir, const std::string& path) {
         MakeDatabase(dir + "other.db", kForeign);
         // The relative target is resolved from the link's own directory, so it names the file
         // just made. A lambda that returns a value cannot use ASSERT, hence the EXPECTs here.
         EXPECT_EQ(0, ::symlink("other.db", path.c_str()));
         return dir + "other.db";
       },
       false, "it is a symbolic link"},
      {"link to an empty file",
       [](const std::string& dir, const std::string& path) {
         testing_support::WriteFile(dir + "empty", "");
         EXPECT_EQ(0, ::symlink((dir + "empty").c_str(), path.c_str()));
         return dir + "empty";
       },
       false, "it is a symbolic link"},
      {"dangling link",
       [](const std::string& dir, const std::string& path) {
         EXPECT_EQ(0, ::symlink((dir + "nowhere").c_str(), path.c_str()));
         // The target does not exist, so its snapshot is "absent" and must stay so: opening
         // through the link would create the file.
         return dir + "nowhere";
       },
       false, "it is a symbolic link"},
      {"directory",
       [](const std::string&, const std::string& path) {
         EXPECT_EQ(0, ::mkdir(path.c_str(), 0755));
         return path;
       },
       false, "it is not a regular file"},
      {"link at the journal",
       [](const std::string& dir, const std::string& path) {
         testing_support::WriteFile(dir + "victim", "keep");
         // Nothing lies at the database path itself here, just at its -wal name. The refusal must
         // come before the database is created, because the path is also expected to be unchanged
         // afterwards.
         EXPECT_EQ(0, ::symlink((dir + "victim").c_str(), (path + "-wal").c_str()));
         return dir + "victim";
       },
       false, "its wal file: it is a symbolic link"},
      {"foreign schema",
       [&](const std::string&, const std::string& path) {
         MakeDatabase(path, kForeign);
         return path;
       },
       false, "it is another application's database"},
      {"another application's id",
       [](const std::string&, const std::string& path) {
         MakeDatabase(path, "PRAGMA application_id = 7; CREATE TABLE events(x);");
         return path;
       },
       false, "it is another application's database"},
      {"older schema",
       [](const std::string&, const std::string& path) {
         MakeDatabase(path, kOlderSchema);
         // Nothing is watched because the old file is moved away. The row count of 1 below is the
         // row appended by the test, so the older row is not carried over.
         return std::string();
       },
       true, "is an older form of the outbox: moved aside as"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.path() + "UsageSpool.db";
    const std::string watched = c.place(dir.path(), path);
    const std::string before = watched.empty() ? "" : Snapshot(watched);
    // For the link cases this records the link itself, while `before` records what it points to.
    // Both have to survive a refusal.
    const std::string atPath = Snapshot(path);
    // Placing the file may have opened a store, as in "regular outbox", so its lines are removed
    // before counting.
    log_.clear();
    COutboxStore store(path, OutboxLimits());
    EXPECT_EQ(c.opens, store.Open());
    EXPECT_EQ(c.opens, store.Append(Rows(1, 1)));
    // Asking again must neither change the answer nor log the reason a second time.
    EXPECT_EQ(c.opens, store.Open());
    if (!watched.empty()) {
      EXPECT_EQ(before, Snapshot(watched));
    }
    if (c.opens) {
      EXPECT_EQ(1, StatsOf(store).rows);
    } else {
      EXPECT_EQ(atPath, Snapshot(path));
      // A refused file stays where it is; moving aside is kept for files the store may replace.
      EXPECT_EQ("absent", Snapshot(path + ".corrupt"));
    }
    const std::vector<testing_support::LogRecord> lines = log_.matching("usage outbox");
    if (*c.logged == '\0') {
      EXPECT_TRUE(lines.empty()) << log_.text();
    } else {
      ASSERT_EQ(1u, lines.size()) << log_.text();  // once, however often it is asked
      EXPECT_NE(std::string::npos, lines[0].message.find(c.logged)) << lines[0].message;
    }
  }
#endif
}

TEST_F(OutboxStoreTest, ADatabaseDamagedInsideIsMovedAsideToo) {
  {
    COutboxStore store(DbPath(), OutboxLimits());
    ASSERT_TRUE(store.Open());
    // 200 bodies of 300 bytes come to 60000 bytes, so the file reaches well past the stretch
    // overwritten below.
    ASSERT_TRUE(store.Append(Rows(1, 200, 300)));
  }  // closing checkpoints the journal into the file
  {
    FILE* f = std::fopen(DbPath().c_str(), "r+b");
    ASSERT_NE(nullptr, f);
    // The junk covers bytes 12288 to 24575. The start of the file stays intact, so it still looks
    // like a SQLite database and the damage is found only by looking further in. Mode r+b
    // overwrites in place without truncating.
    std::fseek(f, 3 * 4096, SEEK_SET);
    const std::string junk(3 * 4096, '\x5a');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  COutboxStore store(DbPath(), OutboxLimits());
  ASSERT_TRUE(store.Open());
  EXPECT_TRUE(testing_support::Exists(DbPath() + ".corrupt"));
  EXPECT_EQ(1u, log_.matching("moved aside as").size()) << log_.text();
  // The replacement starts empty: no rows are rescued from the damaged file, not even those
  // outside the overwritten stretch.
  EXPECT_EQ(0, StatsOf(store).rows);
}

TEST_F(OutboxStoreTest, AnUnusablePlaceGivesFalseAndALogLine) {
  testing_support::WriteFile(dir_.path() + "file", "x");
  // The three places are a parent directory that does not exist, a parent that is a regular file,
  // and a path that is itself a directory.
  const std::string paths[] = {dir_.path() + "missing/UsageSpool.db", dir_.path() + "file/UsageSpool.db", dir_.path()};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    log_.clear();
    COutboxStore store(path, OutboxLimits());
    EXPECT_FALSE(store.Open());
    // Calls after a failed Open must report failure in their own way, false from Append and no
    // rows from Claim.
    EXPECT_FALSE(store.Append(Rows(1, 1)));
    EXPECT_TRUE(store.Claim(1).empty());
    EXPECT_FALSE(log_.matching("usage outbox").empty());
  }
  COutboxStore store(dir_.path() + "absent.db", OutboxLimits());
  // With false, Open may not create the file, so a missing one is a failure and must leave nothing
  // behind.
  EXPECT_FALSE(store.Open(false));
  EXPECT_FALSE(testing_support::Exists(dir_.path() + "absent.db"));
}

#ifndef _WIN32
// A small tmpfs on a directory of the test's own, where mounting is allowed.
class SmallFileSystem {
 public:
  // Mounting usually needs privileges. A refusal is not an error here: it leaves mounted() false
  // and the test is skipped.
  explicit SmallFileSystem(const std::string& dir, const char* options)
      : m_dir(dir), m_mounted(::mount("tmpfs", dir.c_str(), "tmpfs", 0, options) == 0) {}
  // Unmounts only what this object mounted, so a failed mount leaves the directory alone.
  // MNT_DETACH takes the mount out of the tree even while files on it are still open.
  ~SmallFileSystem() {
    if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  // Linux refuses this remount while a file on the mount is open for writing, so stores there have
  // to be closed first.
  bool MakeReadOnly() { return ::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  std::string m_dir;
  bool m_mounted;
};

#endif

TEST_F(OutboxStoreTest, AFullFileSystemRefusesRowsButKeepsWhatWasCommitted) {
#ifdef _WIN32
  GTEST_SKIP() << "fills a tmpfs mounted for the test; Windows mounts none";
#else
  const std::string dir = dir_.path() + "small/";
  testing_support::MakeDirs(dir);
  // 192k is 196608 bytes, less than 200 bodies of 1000 bytes even before SQLite's own files take
  // their share. fs is declared before the stores, so they are destroyed, and their files closed,
  // before it unmounts.
  SmallFileSystem fs(dir, "size=192k");
  if (!fs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  COutboxStore store(dir + "UsageSpool.db", OutboxLimits());
  ASSERT_TRUE(store.Open());
  int committed = 0;
  while (committed < 10000 && store.Append(Rows(committed, 1, 1000))) ++committed;
  // The loop's limit of 10000 rows keeps it finite if the size option had no effect; reaching it
  // means that the test proved nothing.
  ASSERT_LT(committed, 10000) << "the file system never filled";
  EXPECT_FALSE(log_.matching("failed").empty()) << log_.text();
  EXPECT_FALSE(store.Append(Rows(committed, 1, 1000)));

  COutboxStore again(dir + "UsageSpool.db", OutboxLimits());
  ASSERT_TRUE(again.Open());
  // An exact match shows both sides: no append that returned true was lost, and the refused ones
  // left no row. A full disk must not be taken for damage either, so no .corrupt file may appear.
  EXPECT_EQ(committed, StatsOf(again).rows);
  EXPECT_FALSE(testing_support::Exists(dir + "UsageSpool.db.corrupt"));
#endif
}

TEST_F(OutboxStoreTest, AReadOnlyDirectoryGivesFalseAndALogLine) {
#ifdef _WIN32
  GTEST_SKIP() << "remounts a tmpfs read-only; Windows mounts none";
#else
  const std::string dir = dir_.path() + "ro/";
  testing_support::MakeDirs(dir);
  SmallFileSystem fs(dir, "size=256k");
  if (!fs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  {
    // Leaves a valid outbox behind, and the block closes it so that the remount can succeed.
    COutboxStore store(dir + "old.db", OutboxLimits());
    ASSERT_TRUE(store.Open());
    ASSERT_TRUE(store.Append(Rows(1, 1)));
  }
  ASSERT_TRUE(fs.MakeReadOnly());
  // new.db cannot be created, while old.db exists and is intact but cannot be written. Both have
  // to fail at Open rather than at the first Append.
  for (const char* name : {"new.db", "old.db"}) {
    SCOPED_TRACE(name);
    log_.clear();
    COutboxStore store(dir + name, OutboxLimits());
    EXPECT_FALSE(store.Open());
    EXPECT_FALSE(store.Append(Rows(2, 1)));
    EXPECT_FALSE(log_.matching("usage outbox").empty());
  }
#endif
}

TEST_F(OutboxStoreTest, ARowsWrittenInAForkedChildUseTheChildsOwnConnection) {
#ifdef _WIN32
  GTEST_SKIP() << "what a fork does to the connection; Windows has no fork";
#else
  COutboxStore store(DbPath(), OutboxLimits());
  ASSERT_TRUE(store.Open());
  ASSERT_TRUE(store.Append(Rows(1, 1)));
  // The child inherits a store whose connection was opened by the parent. SQLite forbids using a
  // connection across a fork, so the store has to notice the new process and open another.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports through its exit status, and _exit skips destructors and the rest of the
    // test run. It should see the parent's row and its own, and leaves both leased.
    const bool ok = store.Append(Rows(2, 1)) && store.Claim(10).size() == 2;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent's connection still works, and the child's lease is its own.
  ASSERT_TRUE(store.Append(Rows(3, 1)));
  EXPECT_EQ(3, StatsOf(store).rows);
  // Rows 1 and 2 are still leased to the child, which has exited without settling them, so the
  // parent gets row 3 alone.
  EXPECT_EQ(Bodies(Rows(3, 1)), Bodies(store.Claim(10)));
#endif
}

// A child appends batches and reports each committed batch on a pipe; it is
// killed at a random moment. The file must open and hold every reported row.
TEST_F(OutboxStoreTest, SigkillWhileSpoolingLosesNoCommittedRow) {
#ifdef _WIN32
  GTEST_SKIP() << "the spooling child is a forked copy reporting on a pipe; Windows has no fork";
#else
  std::mt19937 rng(std::random_device{}());
  // Bounds the child never reaches: every committed row must still be there
  // (with the defaults a fast child evicts the oldest, by design).
  OutboxLimits unbounded;
  unbounded.maxRows = int64_t{1} << 40;
  unbounded.maxBytes = int64_t{1} << 50;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    TempDir dir;
    const std::string path = dir.path() + "UsageSpool.db";
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child's branch has no way out but _exit or the signal; otherwise it would go on with the
    // parent's checks and the remaining tests.
    if (child == 0) {
      ::close(fds[0]);
      COutboxStore store(path, unbounded);
      if (!store.Open()) ::_exit(1);
      for (int batch = 0;; ++batch) {
        if (!store.Append(Rows(batch * 10, 10, 200))) ::_exit(2);
        // The number is sent after Append returned true, so a reported batch is a committed one. A
        // kill between the two steps leaves a committed batch unreported, which is why the row
        // count below is checked with at least, not equals.
        if (::write(fds[1], &batch, sizeof(batch)) != sizeof(batch)) ::_exit(3);
      }
    }
    ::close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 60)(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child is dead and the parent's write end is closed, so read returns 0 once the reports
    // are used up instead of waiting for more. If the kill came before the first report, last
    // stays -1 and the check below asks for 0 rows; with last at 4 it asks for at least 50.
    int batch = -1, last = -1;
    while (::read(fds[0], &batch, sizeof(batch)) == sizeof(batch)) last = batch;
    ::close(fds[0]);

    COutboxStore store(path, unbounded);
    ASSERT_TRUE(store.Open());
    EXPECT_FALSE(testing_support::Exists(path + ".corrupt"));
    const int64_t rows = StatsOf(store).rows;
    EXPECT_GE(rows, (last + 1) * 10LL);
    EXPECT_EQ(0, rows % 10) << "a batch is all or nothing";
    std::vector<OutboxRow> claimed = store.Claim(static_cast<size_t>(rows));
    ASSERT_EQ(static_cast<size_t>(rows), claimed.size());
    for (size_t i = 0; i < claimed.size(); ++i) {
      // Batches number their rows from 0 without gaps, so the row at index i must hold seq i. This
      // catches a missing, repeated or misplaced row that the count would not show.
      ASSERT_EQ(Rows(static_cast<int>(i), 1, 200)[0].body, claimed[i].body);
    }
  }
#endif
}

}  // namespace
