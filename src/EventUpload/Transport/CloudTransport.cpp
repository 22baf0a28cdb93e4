#include "EventUpload/Transport/CloudTransport.h"

#include <chrono>

#include <cjson/cJSON.h>

#include "EventUpload/Transport/TokenCache.h"
#include "EventUpload/Transport/UsageWire.h"
#include "EventUpload/UploadOutcome.h"
#include "Protocol/JSONStruct/JsonDepth.h"
#include "Protocol/JSONStruct/JsonTree.h"
#include "Protocol/JSONStruct/MsgData.h"
#include "Protocol/JSONStruct/ParseJSONUtil.h"
#include "Runtime/Log.h"
#include "Runtime/Settings.h"

namespace comm_methodlib {
namespace {

double NowSeconds() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

bool CCloudTransport::EnsureToken() {
  m_requests = 0;
  if (!m_token.empty()) return true;
  if (CTokenCache::Instance().Get(NowSeconds(), &m_token, &m_expireTime)) return true;
  return Fetch();
}

bool CCloudTransport::Ready() {
  if (EnsureToken()) return true;
  CML_LOG_INFO("%s", kTokenFailureLine);
  return false;
}

bool CCloudTransport::Fetch() {
  m_token.clear();
  m_expireTime = 0;
  m_requests = kFetchRequests;
  std::string reply;
  if (!Base::libcurlUtil::libcurlGetNeboAccessToken(runtime::Settings::Get("KORVEX_CLOUD_TOKEN_URL"),
                                                    runtime::Settings::Get("KORVEX_CLOUD_APP_SECRET"),
                                                    runtime::Settings::Get("KORVEX_CLOUD_APP_KEY"), reply)) {
    return false;
  }
  m_requests = 1;  // answered, but maybe with nothing usable
  if (reply.empty()) return false;
  // The reply is parsed once, here, and never logged: a malformed one may
  // still hold a token. A raw NUL makes it not JSON, since the parse would
  // stop there and see another text; an escaped one keeps the token whole
  // (see ParseJsonText), so the check below refuses it.
  if (protocol::JsonDeeperThan(reply)) {
    CML_LOG_INFO(
        "[2.0][CEventUploadTask::fetchAccessToken] token reply refused: nested deeper than %d levels "
        "(%d bytes)",
        protocol::kMaxJsonDepth, static_cast<int>(reply.size()));
    return false;
  }
  protocol::JsonTree tree;
  if (reply.find('\0') == std::string::npos) tree.reset(protocol::ParseJsonText(reply));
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
    CML_LOG_INFO(
        "[2.0][CEventUploadTask::fetchAccessToken] token refused: not printable ASCII without "
        "spaces (%d bytes)",
        static_cast<int>(msg.data.accessToken.size()));
    return false;
  }
  m_token = msg.data.accessToken;
  m_expireTime = msg.data.expireTime;
  CTokenCache::Instance().Put(m_token, m_expireTime, NowSeconds());
  return true;
}

runtime::HttpResponse CCloudTransport::Send(const std::string& body, const std::string& key,
                                            Base::libcurlUtil::enumRegionType /*region*/, int maxRetries) {
  if (!EnsureToken()) {
    CML_LOG_INFO("%s", kTokenFailureLine);
    // Nothing was posted: no attempt at the collector, and no outcome line.
    runtime::HttpResponse response;
    response.attempts = m_requests;
    response.transient = true;
    response.error = "no access token";
    return response;
  }
  const std::string& url = runtime::Settings::Ref("KORVEX_CLOUD_UPLOAD_URL");
  runtime::HttpResponse response = CUsageWire::Post(url, body, m_token, key, maxRetries);
  if (response.status != 401) return response;
  // The token was revoked or expired early: one fresh token per body.
  CTokenCache::Instance().Drop(m_token);
  if (!Fetch()) {
    CML_LOG_INFO("%s", kTokenFailureLine);
    response.attempts += m_requests;
    response.transient = true;  // the body was not refused; its credential could not be renewed
    return response;
  }
  const int attempts = response.attempts;
  response = CUsageWire::Post(url, body, m_token, key, maxRetries);
  response.attempts += attempts;
  return response;
}

}  // namespace comm_methodlib
