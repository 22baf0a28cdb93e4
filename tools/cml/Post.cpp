#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Args.h"
#include "Base/libcurlUtil.h"
#include "Commands.h"
#include "EventUpload/EventUploadMgr.h"
#include "EventUpload/UploadOutcome.h"
#include "Json.h"
#include "Keys.h"
#include "UploadWatch.h"

namespace cml {

namespace {

// How many upload outcomes one event produces on the current path.
size_t ExpectedBodies(size_t attributes) {
  if (Base::libcurlUtil::getRegionType() != Base::libcurlUtil::REGION_CLOUD) return 1;
  return comm_methodlib::CloudBodiesOf(attributes);
}

struct Outcome {
  size_t expected = 0;
  size_t accepted = 0;
  std::string verdict;               // one line
  bool tokenFailed = false;
  std::vector<std::string> reasons;  // the transport's own account
  bool delivered() const { return !tokenFailed && accepted == expected; }
};

Outcome Judge(const UploadWatch& watch, bool done, size_t expected, int timeout) {
  Outcome out;
  out.expected = expected;
  for (const UploadWatch::Outcome& o : watch.outcomes()) {
    if (o.tokenFailure) out.tokenFailed = true;
    if (o.delivered) ++out.accepted;
  }
  char line[160];
  if (out.tokenFailed) {
    std::snprintf(line, sizeof(line), "not delivered: the access token request failed");
  } else if (!done) {
    std::snprintf(line, sizeof(line),
                  "not delivered: %zu of %zu bodies went out before the %d s timeout",
                  out.accepted, expected, timeout);
  } else if (out.accepted != expected) {
    std::snprintf(line, sizeof(line), "not delivered: %zu of %zu bodies were accepted",
                  out.accepted, expected);
  } else {
    std::snprintf(line, sizeof(line), "delivered (%zu %s)", expected,
                  expected == 1 ? "body" : "bodies");
  }
  out.verdict = line;
  if (!out.delivered()) out.reasons = watch.errors();
  return out;
}

void Print(const Outcome& out, bool json) {
  if (json) {
    cJSON* obj = cJSON_CreateObject();
    cJSON_AddBoolToObject(obj, "delivered", out.delivered());
    cJSON_AddNumberToObject(obj, "expected", static_cast<double>(out.expected));
    cJSON_AddNumberToObject(obj, "accepted", static_cast<double>(out.accepted));
    cJSON* reasons = cJSON_AddArrayToObject(obj, "reasons");
    for (const std::string& r : out.reasons) cJSON_AddItemToArray(reasons, cJSON_CreateString(r.c_str()));
    PrintJsonAndDelete(obj);
  }
  if (out.delivered()) {
    if (!json) std::puts(out.verdict.c_str());
    return;
  }
  std::fprintf(stderr, "cml post: %s\n", out.verdict.c_str());
  for (const std::string& r : out.reasons) std::fprintf(stderr, "  %s\n", r.c_str());
}

}  // namespace

int RunPost(const std::vector<std::string>& words) {
  Args args({"key", "timeout"}, {"json"}, {"attr"});
  if (!args.Parse(words)) return UsageError("post", args.error());
  if (!args.positional().empty()) {
    return UsageError("post", "unexpected argument '" + args.positional()[0] + "'");
  }
  int key = 0;
  if (!args.Has("key")) return UsageError("post", "--key is required");
  if (!ParseKey(args.Get("key"), &key)) {
    return UsageError("post", "unknown key '" + args.Get("key") + "' (a name or a number from 1 to 22)");
  }
  int timeout = 30;
  if (!ParseInt(args.Get("timeout", "30"), &timeout) || timeout < 0) {
    return UsageError("post", "--timeout takes a whole number of seconds");
  }
  std::map<std::string, std::string> attributes;
  for (const std::string& a : args.All("attr")) {
    const std::string::size_type eq = a.find('=');
    if (eq == std::string::npos || eq == 0) {
      return UsageError("post", "--attr takes NAME=VALUE, got '" + a + "'");
    }
    attributes[a.substr(0, eq)] = a.substr(eq + 1);
  }

  UploadWatch watch;
  const size_t expected = ExpectedBodies(attributes.size());
  Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance().uploadEvent(
      static_cast<comm_methodlib::enumKeyType>(key), attributes);
  if (expected == 0) {
    // Nothing fails here: the library sends no body for it, by design.
    std::puts("nothing to send: a cloud-path event without attributes makes no body");
    return 0;
  }
  const bool done = watch.WaitFor(expected, std::chrono::seconds(timeout));
  const Outcome out = Judge(watch, done, expected, timeout);
  Print(out, args.Has("json"));
  return out.delivered() ? 0 : 1;
}

}  // namespace cml
