#include "EventUpload/Delivery/UsageOutbox.h"

#include <algorithm>
#include <cassert>
#include <climits>

#include "Common/ComponentDirectory.h"
#include "EventUpload/Outbox/OutboxStore.h"
#include "Runtime/Env.h"
#include "Runtime/FileCheck.h"
#include "Runtime/Log.h"
#include "Runtime/Settings.h"

namespace comm_methodlib {
namespace {

const char kSpoolSetting[] = "KORVEX_USAGE_SPOOL";
const char kMaxEventsSetting[] = "KORVEX_USAGE_SPOOL_MAX_EVENTS";
// The exit's last write waits at most this long for another process.
const int kStopBusyTimeoutMs = 150;

}  // namespace

CUsageOutbox::CUsageOutbox(CDeliveryCounters* counters) : m_counters(counters), m_limits(ReadLimits()) {}

CUsageOutbox::~CUsageOutbox() {}

std::string CUsageOutbox::Path() {
  return OutboxFilePath(runtime::Settings::Get(kSpoolSetting), CComponentDirectory::Get());
}

bool CUsageOutbox::FileExists() {
  const std::string path = Path();
  std::string why;
  return !path.empty() &&
         runtime::CheckRegularFile(path, runtime::FileOwner::kAnyUser, &why) == runtime::FileCheck::kOk;
}

OutboxLimits CUsageOutbox::ReadLimits() {
  OutboxLimits limits;
  const std::string text = runtime::Settings::GetOrDefault(kMaxEventsSetting);
  if (!text.empty()) {
    long long value = 0;
    if (runtime::Settings::ParseNumber(text, 1, LLONG_MAX, &value)) {
      limits.maxRows = value;
    } else {
      CML_LOG_ERROR("[2.0][CUsageDelivery] invalid %s \"%s\", using %lld", kMaxEventsSetting, text.c_str(),
                    static_cast<long long>(limits.maxRows));
    }
  }
  return limits;
}

bool CUsageOutbox::Enabled() {
  const int enabled = m_enabled.load(std::memory_order_acquire);
  if (enabled != kUnknown) return enabled == kOn;
  const std::string& setting = runtime::Settings::Ref(kSpoolSetting);
  if (setting == "off") {
    m_enabled.store(kOff, std::memory_order_release);
    return false;
  }
  if (setting.empty() && !CComponentDirectory::Published()) return false;
  runtime::MutexLock lock(&m_pathMutex);
  if (m_enabled.load(std::memory_order_relaxed) != kUnknown) return m_enabled.load(std::memory_order_relaxed) == kOn;
  std::string path = Path();
  if (path.empty()) return false;
  m_path.swap(path);
  m_enabled.store(kOn, std::memory_order_release);
  return true;
}

// With `create` false a missing file is not made.
COutboxStore* CUsageOutbox::Store(bool create) {
  assert(m_enabled.load(std::memory_order_relaxed) == kOn);
  if (m_store && m_store->IsOpen()) return m_store.get();
  if (!m_store) m_store.reset(new COutboxStore(m_path, m_limits));
  const bool open = m_store->Open(create);
  NoteStoreDrops();
  return open ? m_store.get() : nullptr;
}

void CUsageOutbox::NoteStoreDrops() {
  if (!m_store) return;
  m_counters->KeptRowsExpired(m_store->agedCount() - m_storeAgedSeen);
  m_counters->KeptRowsEvicted(m_store->evictedCount() - m_storeEvictedSeen);
  m_storeAgedSeen = m_store->agedCount();
  m_storeEvictedSeen = m_store->evictedCount();
}

bool CUsageOutbox::HasRows() {
  runtime::MutexLock lock(&m_storeMutex);
  OutboxStats stats;
  COutboxStore* store = Store(false);
  return store != nullptr && store->GetStats(&stats) && stats.rows > 0;
}

bool CUsageOutbox::Write(const std::vector<OutboxRow>& rows) {
  if (rows.empty()) return true;
  runtime::MutexLock lock(&m_storeMutex);
  COutboxStore* store = Store(true);
  int64_t lastId = 0;
  if (store == nullptr || !store->Append(rows, &lastId)) {
    m_unwritable.Add(rows.size());
    return false;
  }
  NoteStoreDrops();
  m_lastWrittenId = std::max(m_lastWrittenId, lastId);
  return true;
}

std::vector<OutboxRow> CUsageOutbox::Claim(size_t max) {
  runtime::MutexLock lock(&m_storeMutex);
  COutboxStore* store = Store(false);
  if (store == nullptr) return {};
  return store->Claim(max);
}

void CUsageOutbox::Settle(const std::vector<int64_t>& done, const std::vector<int64_t>& failed,
                          const std::vector<int64_t>& released) {
  runtime::MutexLock lock(&m_storeMutex);
  // A failed settle leaves the leases to run out: the rows are sent again.
  if (m_store) (void)m_store->Settle(done, failed, released);
}

bool CUsageOutbox::Answered(int64_t id) {
  runtime::MutexLock lock(&m_storeMutex);
  bool removed = false;
  return m_store && m_store->Delete(id, &removed) && removed;
}

int64_t CUsageOutbox::Purge() {
  int64_t purged = 0;
  runtime::MutexLock lock(&m_storeMutex);
  COutboxStore* store = Store(false);
  if (store == nullptr) return 0;
  // Each row's reply is counted only by the delete that removes it
  // (Answered), so every row removed here is counted here.
  if (!store->Purge(&purged)) return 0;
  return purged;
}

bool CUsageOutbox::HasOwnRowsLeft() {
  runtime::MutexLock lock(&m_storeMutex);
  if (m_lastWrittenId == 0) return false;
  COutboxStore* store = Store(false);
  return store != nullptr && store->HasRowsUpTo(m_lastWrittenId);
}

bool CUsageOutbox::Totals(OutboxStats* stats) {
  runtime::MutexLock lock(&m_storeMutex);
  COutboxStore* store = Store(false);
  return store != nullptr && store->GetStats(stats);
}

void CUsageOutbox::WriteAtStop(const std::vector<OutboxRow>& staged) {
  if (!m_storeMutex.TryLock()) {
    // Windows' exit: the upload thread ended holding the store. Its
    // connection is left as it is; a connection of this thread's own
    // writes the rows (SQLite's locks on the file keep the two apart).
    if (runtime::OtherThreadsEnded() && !staged.empty() && Enabled()) {
      COutboxStore own(m_path, m_limits);
      if (own.Open(true)) {
        own.SetBusyTimeout(kStopBusyTimeoutMs);
        if (!own.Append(staged)) m_unwritable.Add(staged.size());
        own.EmptyJournalAtExit();
        own.ReportDrops();
        return;
      }
    }
    if (!staged.empty()) {
      m_counters->Unkeep(staged.size());
      CML_LOG_ERROR("[2.0][CUsageDelivery::FlushAtStop] %zu usage events dropped at exit: the outbox is busy",
                    staged.size());
    }
    return;
  }
  runtime::MutexLock lock(&m_storeMutex, std::adopt_lock);
  if ((!staged.empty() || m_store) && Enabled()) {
    COutboxStore* store = Store(!staged.empty());
    if (store != nullptr) {
      store->SetBusyTimeout(kStopBusyTimeoutMs);
      if (!staged.empty()) {
        if (store->Append(staged)) {
          CML_LOG_INFO("[2.0][CUsageDelivery::FlushAtStop] %zu usage events kept in the outbox at exit", staged.size());
        } else {
          LostAtStop(&m_unwritable, staged.size());
        }
      }
      (void)store->ReleaseLeases();  // leases not freed run out on their own
      // Windows' exit never closes the connection, which would empty the journal.
      if (runtime::OtherThreadsEnded()) store->EmptyJournalAtExit();
      store->ReportDrops();
    } else {
      LostAtStop(&m_unwritable, staged.size());
    }
  } else if (!staged.empty()) {
    LostAtStop(&m_noOutbox, staged.size());
  }
}

// Staged rows were counted as kept: they are lost instead.
void CUsageOutbox::LostAtStop(CDropTally* tally, size_t rows) {
  if (rows == 0) return;
  m_counters->Unkeep(rows);
  tally->Add(rows);
}

void CUsageOutbox::ReportDrops() {
  m_unwritable.ReportIfDue();
  m_noOutbox.ReportIfDue();
}

void CUsageOutbox::Report() {
  m_unwritable.Report();
  m_noOutbox.Report();
}

void CUsageOutbox::ResetForTest() {
  runtime::MutexLock lock(&m_storeMutex);
  m_store.reset();
  m_lastWrittenId = 0;
  m_storeAgedSeen = 0;
  m_storeEvictedSeen = 0;
  runtime::MutexLock pathLock(&m_pathMutex);
  m_enabled.store(kUnknown);
  m_path.clear();
  m_limits = ReadLimits();
}

}  // namespace comm_methodlib
