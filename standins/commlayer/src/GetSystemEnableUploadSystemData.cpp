/*
 * Fetches a JSON answer with one blocking GET and passes its parsed tree to the caller's data
 * object. Each check returns before that object is touched, and the reason for a failure goes to
 * the log alone, not to the caller.
 */
#include "commlayer/GetSystemEnableUploadSystemData.h"

#include <string>

#include <cjson/cJSON.h>

#include "Base/Log.h"
#include "Protocol/JSONStruct/EnableUpLoadSystemData.h"
#include "Protocol/JSONStruct/JsonDepth.h"
#include "Protocol/JSONStruct/JsonTree.h"
#include "StandinHttp.h"

namespace commlayer {
namespace {

// libcurl counts connecting within the whole request's limit: a connection that takes 2 s leaves 3
// s for the rest.
const long kConnectTimeoutMs = 3000;
const long kRequestTimeoutMs = 5000;

const char kUnanswered[] = "[commlayer] enable question unanswered: ";

}  // namespace

bool CGetSystemEnableUploadSystemData::request(protocol::EnableUpLoadSystemData& data, bool logFailures) {
  standins::Exchange req;
  req.method = "GET";
  req.url = standins::Env("KORVEX_PLATFORM_URL");
  if (req.url.empty()) {
    if (logFailures) BASE_LOG(Error, std::string(kUnanswered) + "KORVEX_PLATFORM_URL is not set");
    return false;
  }
  req.headers.push_back("Accept: application/json");
  req.connectTimeoutMs = kConnectTimeoutMs;
  req.timeoutMs = kRequestTimeoutMs;
  req.maxRetries = 0;  // the caller is blocked for this exchange
  const standins::Reply res = standins::Send(req);
  if (!res.ok()) {
    if (logFailures) BASE_LOG(Error, std::string(kUnanswered) + res.error);
    return false;
  }
  // Checked on the raw text, because cJSON parses nested values by recursion and uses stack for
  // each level.
  if (protocol::JsonDeeperThan(res.body)) {
    if (logFailures) BASE_LOG(Error, std::string(kUnanswered) + "the answer is nested too deep");
    return false;
  }
  protocol::JsonTree root(cJSON_ParseWithLength(res.body.data(), res.body.size()));
  if (!root) {
    if (logFailures) BASE_LOG(Error, std::string(kUnanswered) + "the answer is not JSON");
    return false;
  }
  data.fromJSON(root.get());
  return true;
}

}  // namespace commlayer
