#include "EventUpload/EventUploadTask.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <string_view>
#include <utility>

#include "Base/StringUtil.h"
#include "EventUpload/Delivery/DropTally.h"
#include "EventUpload/Delivery/UsageDelivery.h"
#include "EventUpload/ModuleKey.h"
#include "EventUpload/UploadOutcome.h"
#include "Protocol/JSONStruct/JsonTree.h"
#include "Protocol/JSONStruct/NeboSystemInfo.h"
#include "Protocol/JSONStruct/PrintJSONUtil.h"
#include "Protocol/JSONStruct/UploadSystemInfo.h"
#include "Runtime/Env.h"
#include "Runtime/Log.h"
#include "Runtime/ProcessFork.h"
#include "Runtime/Settings.h"
#include "Runtime/ThreadBuffer.h"
#include "Runtime/ThreadObject.h"

namespace comm_methodlib {
namespace {

const char kAppName[] = "Korvex 5800";
const char kEventType[] = "CUSTOM";
const char kProjectId[] = "5800-md-001";
const size_t kGuidLength = 32;

// Whole milliseconds, truncated.
long long NowMilliseconds() {
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The body text of the calling pool thread and its masked form for the log,
// reused from event to event so that printing costs no allocation.
struct TextBufferTag;
struct MaskedBufferTag;

std::string& ThreadTextBuffer() { return runtime::ThreadObject<std::string, TextBufferTag>(); }

std::string& ThreadMaskedBuffer() { return runtime::ThreadObject<std::string, MaskedBufferTag>(); }

// The record of the calling upload thread, refilled for each event (only
// its members after attributes for a body printed in part on the caller's
// thread).
protocol::UploadSystemInfo& ThreadRecord() { return runtime::ThreadObject<protocol::UploadSystemInfo>(); }

// Whether `into` holds exactly the names of `attributes`, in order.
template <class AttributeList>
bool SameNames(const std::map<std::string, std::string>& into, const AttributeList& attributes) {
  if (into.size() != attributes.size()) return false;
  auto it = into.begin();
  for (const auto& attribute : attributes) {
    if (std::string_view((it++)->first) != std::string_view(attribute.first)) return false;
  }
  return true;
}

// Fills `info` as the direct body's record, emptying the attributes (the
// task runs once). Strings keep their capacity, and when the names are
// those of the record's last event (one kind of event after another) the
// map keeps its nodes and only the values go in.
template <class AttributeList>
void RefillDirectRecord(protocol::UploadSystemInfo& info, const std::string& moduleKey, AttributeList& attributes) {
  info.appName.assign(kAppName);
  info.eventName.assign(moduleKey);
  info.dataSourceId.assign(runtime::Settings::Ref("KORVEX_USAGE_DATASOURCE_ID"));
  info.eventType.assign(kEventType);
  info.timestamp = static_cast<double>(NowMilliseconds());
  std::map<std::string, std::string>& into = info.attributes.m_attributes;
  if (SameNames(into, attributes)) {
    auto it = into.begin();
    for (auto& attribute : attributes) (it++)->second.assign(attribute.second.data(), attribute.second.size());
  } else {
    into.clear();
    for (auto& attribute : attributes) {  // in key order: each goes in at the end
      into.emplace_hint(into.end(), std::string(attribute.first.data(), attribute.first.size()),
                        std::string(attribute.second.data(), attribute.second.size()));
    }
  }
  attributes.clear();
}

// Refills the thread's record from `attributes` and prints the body into
// `text`, and when `logged` its masked form for the log into `masked`: both
// texts come from one printing.
template <class AttributeList>
void PrintDirectBody(const std::string& moduleKey, AttributeList& attributes, bool logged, std::string& text,
                     std::string& masked) {
  protocol::UploadSystemInfo& record = ThreadRecord();
  RefillDirectRecord(record, moduleKey, attributes);
  if (logged) {
    record.printInto(text, masked);
  } else {
    record.printInto(text);
  }
}

template <class AttributeList>
protocol::UploadSystemInfo DirectRecord(const std::string& moduleKey, AttributeList& attributes) {
  protocol::UploadSystemInfo info;
  RefillDirectRecord(info, moduleKey, attributes);
  return info;
}

// Attribute texts from this size on are printed on the caller's thread:
// printing them where they are read costs about what copying them does,
// and the upload thread then neither reads nor writes them again. Smaller
// maps are copied, which costs their caller less than printing.
const size_t kPrintOnCallerBytes = 16 * 1024;

size_t TextBytes(const std::map<std::string, std::string>& attributes) {
  size_t bytes = 0;
  for (const auto& attribute : attributes) bytes += attribute.first.size() + attribute.second.size();
  return bytes;
}

// Room for the members after attributes, whatever their texts: the data
// source id and the module key are short.
const size_t kTailRoom = 512;

// The direct body up to its attributes, made on the caller's thread in
// place of a copy of the map: the values are read once, where they are
// hot, and the upload thread finishes the text in place. One allocation,
// sized from the values (escapes beyond that grow it once).
std::string DirectHead(const std::map<std::string, std::string>& attributes) {
  const size_t room = kTailRoom + TextBytes(attributes) + 16 * attributes.size();
  std::string head;
  head.reserve(room);
  protocol::UploadSystemInfo record;
  record.appName.assign(kAppName);
  record.attributes.m_view = &attributes;
  record.printHead(head);
  return head;
}

// Finishes `body` (DirectHead's text) for sending now through `info`, and
// when `masked` is given its form for the log: the timestamp is taken here.
void FinishDirectBody(protocol::UploadSystemInfo& info, const std::string& moduleKey, std::string& body,
                      std::string* masked) {
  info.eventName.assign(moduleKey);
  info.dataSourceId.assign(runtime::Settings::Ref("KORVEX_USAGE_DATASOURCE_ID"));
  info.eventType.assign(kEventType);
  info.timestamp = static_cast<double>(NowMilliseconds());
  info.printTail(body, masked);
}

// Process-wide and trivially destructible: usable from any thread until the
// very end of the process.
CDropTally g_discarded{"CEventUploadTask::Discard", "usage events not sent (queue full or stopping)"};
std::atomic<uint64_t> g_droppedAtExit{0};
// Upload tasks in existence: made on callers' threads, deleted by the pool.
std::atomic<int64_t> g_liveTasks{0};

// A version 4 UUID from a generator of the calling thread, seeded anew in a
// fork child: a child's copy of the parent's generator would repeat the
// parent's keys, and a collector drop the child's events as copies. Its 36
// characters and a null go into `text`.
void NewEventKey(char (&text)[37]) {
  thread_local std::mt19937_64 rng{runtime::RandomBits()};
  thread_local uint64_t generation = runtime::CProcessFork::Generation();
  const uint64_t now = runtime::CProcessFork::Generation();
  if (now != generation) {
    rng.seed(runtime::RandomBits());
    generation = now;
  }
  const uint64_t high = (rng() & ~0xF000ULL) | 0x4000ULL;                 // version 4
  const uint64_t low = (rng() & ~(0xC000ULL << 48)) | (0x8000ULL << 48);  // variant 1
  std::snprintf(text, sizeof(text), "%08llx-%04llx-%04llx-%04llx-%012llx", static_cast<unsigned long long>(high >> 32),
                static_cast<unsigned long long>((high >> 16) & 0xFFFF), static_cast<unsigned long long>(high & 0xFFFF),
                static_cast<unsigned long long>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
}

// The system clock truncated to whole seconds, as local time.
std::string LocalTimeText() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local = {};
  runtime::LocalTime(now, &local);
  char buffer[32];
  const size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, n);
}

// One record of the cloud body, made as it is added: its id and time are
// its own.
template <class Attribute>
protocol::EventDatas CloudRecord(const std::string& moduleKey, const Attribute& attribute) {
  protocol::EventDatas record;
  record.id = Base::GuidUtil::CreateGuid().substr(0, kGuidLength);
  record.createTime = LocalTimeText();
  record.mainModule = moduleKey;
  record.subModule.assign(attribute.first.data(), attribute.first.size());
  record.primaryFunction.assign(attribute.second.data(), attribute.second.size());
  return record;
}

}  // namespace

CEventUploadTask::CEventUploadTask(Base::libcurlUtil::enumRegionType region, enumKeyType keyType,
                                   const std::map<std::string, std::string>& attributes)
    : CInnerTask(kUploadThreadGroup), m_keyType(keyType), m_region(region) {
  static_assert(sizeof(m_key) == kKeyLength + 1, "a UUID's text and its null");
  NewEventKey(m_key);
  if (region != Base::libcurlUtil::REGION_CLOUD && TextBytes(attributes) >= kPrintOnCallerBytes) {
    m_body = DirectHead(attributes);
    m_headPrinted = true;
    m_headSize = m_body.size();
  } else {
    m_attributes.reserve(attributes.size());
    for (const auto& attribute : attributes) {
      m_attributes.emplace_back(AttributeText(attribute.first.data(), attribute.first.size()),
                                AttributeText(attribute.second.data(), attribute.second.size()));
    }
  }
  g_liveTasks.fetch_add(1, std::memory_order_relaxed);
}

CEventUploadTask::~CEventUploadTask() { g_liveTasks.fetch_sub(1, std::memory_order_relaxed); }

void CEventUploadTask::Exec() {
  EventOutcome outcome = EventOutcome::kDropUnsent;
  try {
    g_discarded.ReportIfDue();  // a burst of discards is over once events run again
    const std::string moduleKey = ModuleKeyOf(m_keyType);
    if (m_region == Base::libcurlUtil::REGION_CLOUD) {
      outcome = execCloud(moduleKey);
    } else {
      outcome = execDirect(moduleKey);
    }
    // Bodies held during a pause are written in batches while a burst
    // lasts; once no other event waits behind this one, soon.
    if (g_liveTasks.load(std::memory_order_relaxed) <= 1) CUsageDelivery::Instance().WriteHeld();
  } catch (...) {
    // Only allocation can fail here; the event is lost, the worker lives on.
  }
  record(outcome);
}

std::string CEventUploadTask::bodyKey(size_t index) const {
  std::string key(m_key, kKeyLength);
  if (index != 0) key.append(".").append(std::to_string(index));
  return key;
}

void CEventUploadTask::record(EventOutcome outcome) {
  if (m_seq != kNoSequence) CUsageDelivery::Instance().Counters().Record(m_seq, outcome);
}

void CEventUploadTask::Discard() {
  // Kept, unless a body was refused by a bound (counted there) or there is
  // no outbox.
  EventOutcome outcome = EventOutcome::kKept;
  const auto keep = [&outcome](OutboxTarget target, std::string body, const std::string& key) {
    switch (CUsageDelivery::Instance().Keep(target, std::move(body), key)) {
      case CUsageDelivery::KeepResult::kStaged:
        break;
      case CUsageDelivery::KeepResult::kRefused:
        outcome = Worse(outcome, EventOutcome::kDropOutboxFull);
        break;
      case CUsageDelivery::KeepResult::kNoOutbox:
        outcome = Worse(outcome, EventOutcome::kDropQueueFull);
        break;
    }
  };
  try {
    const std::string moduleKey = ModuleKeyOf(m_keyType);
    if (CUsageDelivery::Instance().Gate().Revoked()) {  // the cached answer: no file, no purge here
      outcome = EventOutcome::kDropConsent;
    } else if (m_region == Base::libcurlUtil::REGION_CLOUD) {
      std::vector<std::string> bodies = cloudBodies(moduleKey);
      for (size_t i = 0; i < bodies.size(); ++i) keep(OutboxTarget::kCloud, std::move(bodies[i]), bodyKey(i + 1));
    } else {
      if (m_headPrinted) {
        protocol::UploadSystemInfo info;  // any thread, also at exit: no thread's record
        // A run that Windows ended at exit may have finished the body: only
        // the head printed on the caller's thread is kept.
        m_body.resize(m_headSize);
        FinishDirectBody(info, moduleKey, m_body, nullptr);
      } else {
        DirectRecord(moduleKey, m_attributes).printInto(m_body);
      }
      keep(OutboxTarget::kDirect, std::move(m_body), bodyKey(0));
    }
  } catch (...) {
    // Out of memory: counted as dropped below.
    outcome = EventOutcome::kDropQueueFull;
  }
  record(outcome);
  // Staged, or refused by a bound and counted there.
  if (outcome == EventOutcome::kDropQueueFull) g_discarded.Count(1);  // reported by the next event, or the exit
}

void CEventUploadTask::CountDroppedAtExit() { g_droppedAtExit.fetch_add(1, std::memory_order_relaxed); }

uint64_t CEventUploadTask::DiscardedCount() {
  return g_discarded.total() + g_droppedAtExit.load(std::memory_order_relaxed);
}

void CEventUploadTask::ReportDiscarded() { g_discarded.Report(); }

EventOutcome CEventUploadTask::execDirect(const std::string& moduleKey) {
  // The log shows the body with stars for the data source id; both texts
  // come from one printing, as the body is handed over.
  const bool logged = InfoLogWritten();
  std::string& masked = ThreadMaskedBuffer();
  std::string* text = &m_body;
  if (m_headPrinted) {
    FinishDirectBody(ThreadRecord(), moduleKey, m_body, logged ? &masked : nullptr);
  } else {
    text = &ThreadTextBuffer();
    PrintDirectBody(moduleKey, m_attributes, logged, *text, masked);
  }
  const EventOutcome outcome = CUsageDelivery::Instance().Deliver(OutboxTarget::kDirect, m_region, *text, bodyKey(0),
                                                                  logged ? &masked : nullptr);
  if (!m_headPrinted && ThreadBufferTooLarge(*text)) ThreadRecord() = protocol::UploadSystemInfo();
  KeepBufferSmall(ThreadTextBuffer());
  KeepBufferSmall(masked);
  return outcome;
}

// The token comes first; each record is made as it is added, so a body's
// records carry the time after the bodies before it went out. During a
// pause, or without a token, the bodies are held for the outbox unsent.
EventOutcome CEventUploadTask::execCloud(const std::string& moduleKey) {
  CUsageDelivery& delivery = CUsageDelivery::Instance();
  if (delivery.ConsentRevokedNow()) return EventOutcome::kDropConsent;
  bool send = delivery.MayContactNow();
  delivery.BeginEvent(OutboxTarget::kCloud);
  if (send && !delivery.TransportReady(OutboxTarget::kCloud)) {
    if (!delivery.MayKeep()) return EventOutcome::kDropUnsent;  // dropped, as without an outbox
    send = false;
  }
  EventOutcome outcome = EventOutcome::kDelivered;
  protocol::NeboSystemInfo info;
  info.projectId = kProjectId;
  size_t bodies = 0;
  const auto handOver = [&]() {
    std::string body = jsonText(info);
    info.data.clear();
    const std::string key = bodyKey(++bodies);
    if (send) {
      outcome = Worse(outcome, delivery.Deliver(OutboxTarget::kCloud, m_region, body, key));
    } else {
      outcome = Worse(outcome, delivery.Hold(OutboxTarget::kCloud, std::move(body), key));
    }
  };
  for (auto& attribute : m_attributes) {
    info.data.push_back(CloudRecord(moduleKey, attribute));
    if (info.data.size() >= kCloudBatchSize) handOver();
  }
  if (!info.data.empty()) handOver();
  return outcome;
}

// The bodies of at most kCloudBatchSize records each, made at once: for a
// discarded event, which is never sent now.
std::vector<std::string> CEventUploadTask::cloudBodies(const std::string& moduleKey) {
  std::vector<std::string> bodies;
  protocol::NeboSystemInfo info;
  info.projectId = kProjectId;
  for (auto& attribute : m_attributes) {
    info.data.push_back(CloudRecord(moduleKey, attribute));
    if (info.data.size() >= kCloudBatchSize) {
      bodies.push_back(jsonText(info));
      info.data.clear();
    }
  }
  if (!info.data.empty()) bodies.push_back(jsonText(info));
  return bodies;
}

std::string CEventUploadTask::currentLocalTime() { return LocalTimeText(); }

std::string CEventUploadTask::jsonText(protocol::IInboundData& record) {
  protocol::JsonTree tree(record.toJSON());
  std::string text;
  protocol::PrintFormattedInto(tree.get(), text);
  return text;
}

}  // namespace comm_methodlib
