#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Args.h"
#include "Base/libcurlUtil.h"
#include "Commands.h"
#include "EventUpload/EventUploadMgr.h"
#include "EventUpload/UploadOutcome.h"
#include "Keys.h"
#include "UploadWatch.h"

namespace cml {

namespace {

// How many upload outcomes one event produces on the current path.
size_t ExpectedBodies(size_t attributes) {
  if (Base::libcurlUtil::getRegionType() != Base::libcurlUtil::REGION_CLOUD) return 1;
  return comm_methodlib::CloudBodiesOf(attributes);
}

// The transport's own account of what went wrong, one line each.
void ReportReasons(const UploadWatch& watch) {
  for (const std::string& e : watch.errors()) std::printf("  %s\n", e.c_str());
}

}  // namespace

int RunPost(const std::vector<std::string>& words) {
  Args args({"key", "timeout"}, {}, {"attr"});
  if (!args.Parse(words)) return UsageError("post", args.error());
  if (!args.positional().empty()) {
    return UsageError("post", "unexpected argument '" + args.positional()[0] + "'");
  }
  int key = 0;
  if (!args.Has("key")) return UsageError("post", "--key is required");
  if (!ParseKey(args.Get("key"), &key)) {
    return UsageError("post", "unknown key '" + args.Get("key") + "'");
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
    std::puts("nothing to send: a cloud-path event without attributes makes no body");
    return 0;
  }
  const bool done = watch.WaitFor(expected, std::chrono::seconds(timeout));
  size_t delivered = 0;
  bool tokenFailed = false;
  for (const UploadWatch::Outcome& o : watch.outcomes()) {
    if (o.tokenFailure) tokenFailed = true;
    if (o.delivered) ++delivered;
  }
  if (tokenFailed) {
    std::puts("not delivered: the access token request failed");
  } else if (!done) {
    std::printf("not delivered: %zu of %zu bodies went out before the %d s timeout\n", delivered,
                expected, timeout);
  } else if (delivered != expected) {
    std::printf("not delivered: %zu of %zu bodies were accepted\n", delivered, expected);
  } else {
    std::printf("delivered (%zu %s)\n", expected, expected == 1 ? "body" : "bodies");
    return 0;
  }
  ReportReasons(watch);
  return 1;
}

}  // namespace cml
