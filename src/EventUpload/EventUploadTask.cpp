#include "EventUpload/EventUploadTask.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <utility>

#include <cjson/cJSON.h>

#include "Base/StringUtil.h"
#include "Common/Log.h"
#include "EventUpload/ModuleKey.h"
#include "EventUpload/ThreadBuffer.h"
#include "EventUpload/TokenCache.h"
#include "EventUpload/UploadOutcome.h"
#include "EventUpload/UsageWire.h"
#include "Protocol/JSONStruct/JsonTree.h"
#include "Protocol/JSONStruct/MsgData.h"
#include "Protocol/JSONStruct/NeboSystemInfo.h"
#include "Protocol/JSONStruct/PrintJSONUtil.h"
#include "Protocol/JSONStruct/UploadSystemInfo.h"
#include "Runtime/Settings.h"
#include "ThreadPool/ThreadPoolStealModel.h"

namespace comm_methodlib {
namespace {

const char kAppName[] = "Korvex 5800";
const char kEventType[] = "CUSTOM";
const char kProjectId[] = "5800-md-001";
const size_t kGuidLength = 32;

using TreePtr = protocol::JsonTree;

double NowSeconds() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
}

// Whole milliseconds, truncated.
long long NowMilliseconds() {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
}

// The body text of the calling pool thread and its masked form for the log,
// reused from event to event so that printing costs no allocation.
std::string& ThreadTextBuffer() {
  thread_local std::string buffer;
  return buffer;
}

std::string& ThreadMaskedBuffer() {
  thread_local std::string buffer;
  return buffer;
}

// The record of the calling upload thread, refilled for each event.
protocol::UploadSystemInfo& ThreadRecord() {
  thread_local protocol::UploadSystemInfo record;
  return record;
}

// Whether `into` holds exactly the names of `attributes`, in order.
template <class AttributeList>
bool SameNames(const std::map<std::string, std::string>& into, const AttributeList& attributes) {
  if (into.size() != attributes.size()) return false;
  auto it = into.begin();
  for (const auto& attribute : attributes) {
    if ((it++)->first != attribute.first) return false;
  }
  return true;
}

// Fills `info` as the direct body's record; takes the attributes when
// `take` (the task runs once), else copies them. Strings keep their
// capacity, and when the names are those of the record's last event (one
// kind of event after another) the map keeps its nodes and only the values
// go in.
template <class AttributeList>
void RefillDirectRecord(protocol::UploadSystemInfo& info, const std::string& moduleKey,
                        AttributeList& attributes, bool take = true) {
  info.appName.assign(kAppName);
  info.eventName.assign(moduleKey);
  info.dataSourceId.assign(runtime::Settings::Ref("KORVEX_USAGE_DATASOURCE_ID"));
  info.eventType.assign(kEventType);
  info.timestamp = static_cast<double>(NowMilliseconds());
  std::map<std::string, std::string>& into = info.attributes.m_attributes;
  if (SameNames(into, attributes)) {
    auto it = into.begin();
    for (auto& attribute : attributes) {
      if (take) {
        (it++)->second = std::move(attribute.second);
      } else {
        (it++)->second = attribute.second;
      }
    }
  } else {
    into.clear();
    for (auto& attribute : attributes) {  // in key order: each goes in at the end
      if (take) {
        into.emplace_hint(into.end(), std::move(attribute.first), std::move(attribute.second));
      } else {
        into.emplace_hint(into.end(), attribute.first, attribute.second);
      }
    }
  }
  if (take) attributes.clear();
}

// Refills the thread's record from `attributes` (taken when `take`) and
// prints the body into `text`, and when `logged` its masked form for the
// log into `masked`: both texts come from one printing.
template <class AttributeList>
void PrintDirectBody(const std::string& moduleKey, AttributeList& attributes, bool take, bool logged,
                     std::string& text, std::string& masked) {
  protocol::UploadSystemInfo& record = ThreadRecord();
  RefillDirectRecord(record, moduleKey, attributes, take);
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

// The record is put together by appending: the body is most of it, and a
// printf-style format would scan it, and a large one twice. Reused from
// record to record on the calling thread.
void LogResult(const std::string& text, bool ok) {
  thread_local std::string line;
  line.assign(kUploadOutcomeHead);
  line.append(text.c_str());  // up to a NUL, as "%s" would
  line.append(kUploadOutcomeResult);
  line.push_back(ok ? '1' : '0');
  BASE_LOG(Info, line);
  KeepBufferSmall(line);
}

// Process-wide and trivially destructible: usable from any thread until the
// very end of the process.
std::atomic<uint64_t> g_discarded{0};
std::atomic<std::chrono::steady_clock::rep> g_lastDiscardLog{0};  // 0: never logged
const std::chrono::seconds kDiscardLogInterval(1);

// True for at most one caller per interval.
bool ClaimDiscardLogSlot() {
  const std::chrono::steady_clock::rep now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::chrono::steady_clock::rep last = g_lastDiscardLog.load(std::memory_order_relaxed);
  const std::chrono::steady_clock::rep interval =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(kDiscardLogInterval).count();
  if (last != 0 && now - last < interval) return false;
  return g_lastDiscardLog.compare_exchange_strong(last, now, std::memory_order_relaxed);
}

void LogTokenFailure() { CML_LOG_INFO("%s", kTokenFailureLine); }

}  // namespace

CEventUploadTask::CEventUploadTask(Base::libcurlUtil::enumRegionType region, enumKeyType keyType,
                                   const std::map<std::string, std::string>& attributes)
    : m_keyType(keyType),
      m_region(region),
      m_attributes(attributes.begin(), attributes.end()),
      m_expireTime(0),
      m_tokenRefreshed(false),
      m_send([this](OutboxTarget target, const std::string& body, int maxRetries) {
        return sendBody(target, body, maxRetries);
      }) {}

CEventUploadTask::~CEventUploadTask() {}

CEventUploadTask* CEventUploadTask::NewReplay() {
  CEventUploadTask* task = new CEventUploadTask(Base::libcurlUtil::getRegionType(), KEY_PANEL_CONTROL, {});
  task->m_replayOnly = true;
  return task;
}

void CEventUploadTask::Exec() {
  try {
    if (m_replayOnly) {
      CUsageDelivery::Instance().Replay(m_send);
      return;
    }
    const std::string moduleKey = ModuleKeyOf(m_keyType);
    if (m_region == Base::libcurlUtil::REGION_CLOUD) {
      execCloud(moduleKey);
    } else {
      execDirect(moduleKey);
    }
  } catch (...) {
    // Only allocation can fail here; the event is lost, the worker lives on.
  }
}

void CEventUploadTask::Discard() {
  if (m_replayOnly) return;
  try {
    const std::string moduleKey = ModuleKeyOf(m_keyType);
    bool kept = false;
    if (m_region == Base::libcurlUtil::REGION_CLOUD) {
      for (std::string& body : cloudBodies(moduleKey)) {
        kept = CUsageDelivery::Instance().Keep(OutboxTarget::kCloud, std::move(body)) || kept;
      }
    } else if (m_prepared) {
      kept = CUsageDelivery::Instance().Keep(OutboxTarget::kDirect, std::move(m_body));
    } else {
      std::string text;
      DirectRecord(moduleKey, m_attributes).printInto(text);
      kept = CUsageDelivery::Instance().Keep(OutboxTarget::kDirect, std::move(text));
    }
    if (kept) return;
  } catch (...) {
    // Out of memory: counted as dropped below.
  }
  const uint64_t count = g_discarded.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!ClaimDiscardLogSlot()) return;
  CML_LOG_ERROR("[2.0][CEventUploadTask::Discard] event %d not sent (queue full or stopping), %llu dropped so far",
                static_cast<int>(m_keyType), static_cast<unsigned long long>(count));
}

void CEventUploadTask::CountDroppedAtExit() { g_discarded.fetch_add(1, std::memory_order_relaxed); }

uint64_t CEventUploadTask::DiscardedCount() { return g_discarded.load(std::memory_order_relaxed); }

void CEventUploadTask::Prepare() {
  if (m_prepared || m_replayOnly || m_region == Base::libcurlUtil::REGION_CLOUD) return;
  m_preparedLogged = InfoLogWritten();
  // Copied, not taken: should logging start before Exec, the texts are made
  // again from the attributes.
  PrintDirectBody(ModuleKeyOf(m_keyType), m_attributes, false, m_preparedLogged, m_body, m_masked);
  m_prepared = true;
}

void CEventUploadTask::execDirect(const std::string& moduleKey) {
  // The log shows the body with stars for the data source id.
  const bool logged = InfoLogWritten();
  std::string* text = &m_body;
  std::string* masked = &m_masked;
  if (!m_prepared || (logged && !m_preparedLogged)) {
    text = &ThreadTextBuffer();
    masked = &ThreadMaskedBuffer();
    PrintDirectBody(moduleKey, m_attributes, true, logged, *text, *masked);
  }
  const CUsageDelivery::Result result = deliver(OutboxTarget::kDirect, *text);
  if (result != CUsageDelivery::Result::kKept && logged) {
    LogResult(*masked, result == CUsageDelivery::Result::kDelivered);
  }
  if (ThreadBufferTooLarge(*text)) ThreadRecord() = protocol::UploadSystemInfo();
  KeepBufferSmall(ThreadTextBuffer());
  KeepBufferSmall(ThreadMaskedBuffer());
}

CUsageDelivery::Result CEventUploadTask::deliver(OutboxTarget target, const std::string& body) {
  m_tokenFailed = false;
  const CUsageDelivery::Result result = CUsageDelivery::Instance().Deliver(target, body, m_send);
  if (result == CUsageDelivery::Result::kKept) {
    CML_LOG_INFO("[2.0][CEventUploadMgr::uploadEvent] usage event kept in the outbox for a later attempt");
  }
  return result;
}

runtime::HttpResponse CEventUploadTask::sendBody(OutboxTarget target, const std::string& body, int maxRetries) {
  if (target == OutboxTarget::kCloud) return sendCloud(body, maxRetries);
  // While the reply is awaited, the next event prints its body.
  return CUsageWire::Post(Base::libcurlUtil::getURLFromRegion(m_region), body, std::string(), maxRetries,
                          &CThreadPoolStealModel::PrepareNext);
}

void CEventUploadTask::execCloud(const std::string& moduleKey) {
  for (const std::string& body : cloudBodies(moduleKey)) {
    const CUsageDelivery::Result result = deliver(OutboxTarget::kCloud, body);
    if (result == CUsageDelivery::Result::kKept) continue;
    // Without a token the rest of the event goes the same way; the token
    // line said why.
    if (result == CUsageDelivery::Result::kDropped && m_tokenFailed) break;
    if (InfoLogWritten()) LogResult(body, result == CUsageDelivery::Result::kDelivered);
  }
}

// The bodies of at most kCloudBatchSize records each; the token is fetched
// when one is sent.
std::vector<std::string> CEventUploadTask::cloudBodies(const std::string& moduleKey) {
  std::vector<std::string> bodies;
  protocol::NeboSystemInfo info;
  info.projectId = kProjectId;
  for (const auto& attribute : m_attributes) {
    protocol::EventDatas record;
    record.id = Base::GuidUtil::CreateGuid().substr(0, kGuidLength);
    record.createTime = currentLocalTime();
    record.mainModule = moduleKey;
    record.subModule = attribute.first;
    record.primaryFunction = attribute.second;
    info.data.push_back(std::move(record));
    if (info.data.size() >= kCloudBatchSize) {
      bodies.push_back(jsonText(info));
      info.data.clear();
    }
  }
  if (!info.data.empty()) bodies.push_back(jsonText(info));
  return bodies;
}

// A failed token request is transient: the base library answers only
// true or false, so a refused credential cannot be told from a token
// service that is down, and the event waits in the outbox rather than
// being lost.
runtime::HttpResponse CEventUploadTask::sendCloud(const std::string& body, int maxRetries) {
  runtime::HttpResponse response;
  if (!getAccessToken()) {
    LogTokenFailure();
    m_tokenFailed = true;
    response.transient = true;
    response.error = "no access token";
    return response;
  }
  const std::string url = runtime::Settings::Get("KORVEX_CLOUD_UPLOAD_URL");
  response = CUsageWire::Post(url, body, m_accessToken, maxRetries);
  if (response.status == 401 && !m_tokenRefreshed) {
    // The token was revoked or expired early: one fresh token per task.
    m_tokenRefreshed = true;
    CTokenCache::Instance().Drop(m_accessToken);
    if (fetchAccessToken()) {
      response = CUsageWire::Post(url, body, m_accessToken, maxRetries);
    } else {
      LogTokenFailure();
    }
  }
  return response;
}

bool CEventUploadTask::getAccessToken() {
  if (!m_accessToken.empty() && m_expireTime > NowSeconds()) return true;
  if (CTokenCache::Instance().Get(NowSeconds(), &m_accessToken, &m_expireTime)) return true;
  return fetchAccessToken();
}

bool CEventUploadTask::fetchAccessToken() {
  std::string reply;
  if (!Base::libcurlUtil::libcurlGetNeboAccessToken(runtime::Settings::Get("KORVEX_CLOUD_TOKEN_URL"),
                                                    runtime::Settings::Get("KORVEX_CLOUD_APP_SECRET"),
                                                    runtime::Settings::Get("KORVEX_CLOUD_APP_KEY"), reply)) {
    return false;
  }
  m_accessToken.clear();
  m_expireTime = 0;
  if (reply.empty()) return false;
  // The reply is parsed once, here, by its length, and never logged: a
  // malformed one may still hold a token. A NUL makes it not JSON, since a
  // parse of the C string would stop there and see another text.
  TreePtr tree;
  if (reply.find('\0') == std::string::npos) tree.reset(cJSON_ParseWithLength(reply.data(), reply.size()));
  if (!tree) {
    CML_LOG_INFO("[2.0][CEventUploadTask::fetchAccessToken] token reply is not JSON (%d bytes)",
                 static_cast<int>(reply.size()));
    return false;
  }
  protocol::MsgData msg;
  msg.fromJSON(tree.get());
  if (msg.data.accessToken.empty()) return false;
  // It goes into a request header: anything but a token68-safe text would
  // let the token server write headers of its own.
  if (!CTokenCache::IsUsableToken(msg.data.accessToken)) {
    CML_LOG_INFO("[2.0][CEventUploadTask::fetchAccessToken] token refused: not printable ASCII without "
                 "spaces (%d bytes)",
                 static_cast<int>(msg.data.accessToken.size()));
    return false;
  }
  m_accessToken = msg.data.accessToken;
  m_expireTime = msg.data.expireTime;
  CTokenCache::Instance().Put(m_accessToken, m_expireTime, NowSeconds());
  return true;
}

std::string CEventUploadTask::currentLocalTime() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local = {};
  localtime_r(&now, &local);
  char buffer[32];
  const size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, n);
}

std::string CEventUploadTask::jsonText(protocol::IInboundData& record) {
  TreePtr tree(record.toJSON());
  std::string text;
  protocol::PrintFormattedInto(tree.get(), text);
  return text;
}

}  // namespace comm_methodlib
