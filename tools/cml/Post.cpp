// cml post: one usage event, and what became of it as soon as that is
// known: delivered, refused, or kept in the outbox for a later send.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "Base/libcurlUtil.h"
#include "Commands.h"
#include "EventUpload/EventUploadMgr.h"
#include "EventUpload/Outbox/OutboxStore.h"
#include "EventUpload/UploadOutcome.h"
#include "Keys.h"
#include "Output.h"
#include "Platform.h"
#include "UploadWatch.h"

namespace cml {

namespace {

using Clock = std::chrono::steady_clock;

// How long a refusal seen in the log may still turn into a kept row, and a
// kept row into a delivery by the replay that follows: the
// outcome record and the outbox write are not one step.
const std::chrono::milliseconds kKeptGrace(1000);
const std::chrono::milliseconds kPollInterval(20);

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

bool Cloud() { return Base::libcurlUtil::getRegionType() == Base::libcurlUtil::REGION_CLOUD; }

// The setting the current path cannot do without, or empty when all are set.
std::string MissingSetting() {
  if (Cloud()) {
    for (const char* name :
         {"KORVEX_CLOUD_UPLOAD_URL", "KORVEX_CLOUD_TOKEN_URL", "KORVEX_CLOUD_APP_KEY", "KORVEX_CLOUD_APP_SECRET"}) {
      if (Env(name).empty()) return name;
    }
    return std::string();
  }
  const Base::libcurlUtil::enumRegionType region = Base::libcurlUtil::getRegionType();
  if (!Base::libcurlUtil::getURLFromRegion(region).empty()) return std::string();
  return "KORVEX_USAGE_URL";
}

// The rows added to the outbox since `baseline` (its lastId before the
// post); 0 while there is no outbox or the file cannot be read. `empty`
// tells whether the file now holds no row at all.
int64_t KeptSince(const std::string& outbox, int64_t baseline, bool* empty = nullptr) {
  if (outbox.empty()) return 0;
  comm_methodlib::OutboxPeek peek;
  std::string error;
  if (!comm_methodlib::COutboxStore::Peek(outbox, &peek, &error)) return 0;
  if (empty != nullptr) *empty = peek.stats.rows == 0;
  return peek.lastId > baseline ? peek.lastId - baseline : 0;
}

struct Outcome {
  size_t expected = 0;
  size_t accepted = 0;  // delivered bodies
  size_t refused = 0;   // bodies logged as not delivered
  size_t kept = 0;      // bodies written to the outbox
  bool tokenFailed = false;
  bool timedOut = false;
  std::vector<std::string> reasons;  // the transport's own account

  bool delivered() const { return accepted >= expected && kept == 0; }
  bool allKept() const { return !delivered() && accepted + kept >= expected; }
};

void Tally(const UploadWatch& watch, Outcome* out) {
  out->accepted = out->refused = 0;
  for (const UploadWatch::Outcome& o : watch.outcomes()) {
    if (o.tokenFailure) {
      out->tokenFailed = true;
    } else if (o.delivered) {
      ++out->accepted;
    } else {
      ++out->refused;
    }
  }
  // A cloud event without a token sends none of its bodies.
  if (out->tokenFailed) out->refused = out->expected - out->accepted;
}

// Watches the log and the outbox until every body is delivered, refused or
// kept, or `timeout` passes.
Outcome Watch(const UploadWatch& watch, const std::string& outbox, int64_t baseline, size_t expected,
              std::chrono::seconds timeout) {
  Outcome out;
  out.expected = expected;
  const Clock::time_point deadline = Clock::now() + timeout;
  Clock::time_point refusedAt{};
  Clock::time_point keptAt{};
  for (;;) {
    Tally(watch, &out);
    // A read that finds the file busy answers 0: what was seen stays seen.
    bool empty = false;
    out.kept = std::max(out.kept, static_cast<size_t>(KeptSince(outbox, baseline, &empty)));
    if (out.kept != 0 && empty) {
      // Written behind older rows and delivered by the replay that followed:
      // the outbox holds nothing any more.
      out.accepted = expected;
      out.kept = 0;
      break;
    }
    if (out.accepted >= expected && out.kept == 0) break;
    if (out.accepted + out.kept >= expected) {
      // A fresh event joins the outbox's tail while older rows wait there,
      // and the replay that follows may deliver it at once.
      if (keptAt == Clock::time_point{}) keptAt = Clock::now();
      if (Clock::now() - keptAt >= kKeptGrace) break;
    }
    if (out.accepted + out.refused >= expected) {
      // Without an outbox a refusal is final; with one it may be kept yet.
      if (outbox.empty()) break;
      if (refusedAt == Clock::time_point{}) refusedAt = Clock::now();
      if (Clock::now() - refusedAt >= kKeptGrace) break;
    }
    if (Clock::now() >= deadline) {
      out.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (out.accepted >= expected) out.accepted = expected;
  if (out.kept > expected - out.accepted) out.kept = expected - out.accepted;
  if (!out.delivered()) out.reasons = watch.errors();
  return out;
}

std::string Verdict(const Outcome& out, const std::string& outbox, int timeout, bool dropped, bool noAnswer) {
  char line[512];
  if (out.delivered()) {
    std::snprintf(line, sizeof(line), "delivered (%zu %s)", out.expected, out.expected == 1 ? "body" : "bodies");
  } else if (out.allKept()) {
    std::snprintf(line, sizeof(line), "kept in the outbox %s: %zu of %zu bodies, to be sent later, oldest first",
                  outbox.c_str(), out.kept, out.expected);
  } else if (out.timedOut) {
    std::snprintf(line, sizeof(line), "not delivered: %zu of %zu bodies went out before the %d s timeout", out.accepted,
                  out.expected, timeout);
  } else if (dropped) {
    std::snprintf(line, sizeof(line), "not delivered: %s",
                  noAnswer ? "no server answered, and no outbox keeps it" : "dropped by the library's bounds");
  } else if (out.tokenFailed) {
    std::snprintf(line, sizeof(line), "not delivered: the access token request failed");
  } else {
    std::snprintf(line, sizeof(line), "not delivered: %zu of %zu bodies were accepted", out.accepted, out.expected);
  }
  return line;
}

// The library's delivery counters of this process, as "stats", named as
// DeliveryStats names them.
void AddStats(cJSON* obj, const comm_methodlib::DeliveryStats& s) {
  cJSON* stats = cJSON_AddObjectToObject(obj, "stats");
  const auto add = [](cJSON* o, const char* name, uint64_t v) {
    cJSON_AddNumberToObject(o, name, static_cast<double>(v));
  };
  add(stats, "accepted", s.accepted);
  add(stats, "delivered", s.delivered);
  add(stats, "refused", s.refused);
  add(stats, "kept", s.kept);
  cJSON* dropped = cJSON_AddObjectToObject(stats, "dropped");
  add(dropped, "queueFull", s.dropped.queueFull);
  add(dropped, "outboxFull", s.dropped.outboxFull);
  add(dropped, "consent", s.dropped.consent);
  add(dropped, "unsent", s.dropped.unsent);
  add(stats, "attempts", s.attempts);
  cJSON* keptRows = cJSON_AddObjectToObject(stats, "keptRows");
  add(keptRows, "delivered", s.keptRows.delivered);
  add(keptRows, "refused", s.keptRows.refused);
  add(keptRows, "expired", s.keptRows.expired);
  add(keptRows, "evicted", s.keptRows.evicted);
  add(keptRows, "purged", s.keptRows.purged);
  add(stats, "outboxRows", static_cast<uint64_t>(s.outboxRows));
  add(stats, "outboxBytes", static_cast<uint64_t>(s.outboxBytes));
}

// The event's fate, in the counters' words: "delivered", "kept",
// "refused" (a server said no for good), "dropped" (the library let it go:
// no answer and no outbox to keep it, or its bounds), or "timeout" (none of
// these before --timeout). The library counts a fate just after it logs the
// outcome, so a fate not yet counted is waited for, briefly.
struct Fate {
  const char* name;
  int status;
  comm_methodlib::DeliveryStats stats;
};

Fate FateOf(const Outcome& out) {
  comm_methodlib::CEventUploadMgr& mgr = Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();
  if (out.delivered()) return {"delivered", kExitOk, mgr.deliveryStats()};
  if (out.allKept()) return {"kept", kExitNoAnswer, mgr.deliveryStats()};
  const Clock::time_point until = Clock::now() + kKeptGrace;
  comm_methodlib::DeliveryStats s = mgr.deliveryStats();
  while (s.refused == 0 && s.dropped.total() == 0 && !out.tokenFailed && !out.timedOut && Clock::now() < until) {
    std::this_thread::sleep_for(kPollInterval);
    s = mgr.deliveryStats();
  }
  if (s.refused != 0 || out.tokenFailed) return {"refused", kExitFailed, s};
  // Unsent: every attempt went without an answer, and no outbox kept it.
  if (s.dropped.total() != 0)
    return {"dropped", s.dropped.unsent == s.dropped.total() ? kExitNoAnswer : kExitFailed, s};
  if (out.timedOut) return {"timeout", kExitNoAnswer, s};
  return {"refused", kExitFailed, s};
}

int Report(const Outcome& out, const std::string& outbox, int timeout, bool json) {
  const Fate fate = FateOf(out);
  const std::string verdict =
      Verdict(out, outbox, timeout, std::string(fate.name) == "dropped", fate.status == kExitNoAnswer);
  cJSON* obj = nullptr;
  if (json) {
    obj = cJSON_CreateObject();
    cJSON_AddStringToObject(obj, "outcome", fate.name);
    cJSON_AddBoolToObject(obj, "delivered", out.delivered());
    cJSON_AddNumberToObject(obj, "bodies", static_cast<double>(out.expected));
    cJSON_AddNumberToObject(obj, "deliveredBodies", static_cast<double>(out.accepted));
    cJSON_AddNumberToObject(obj, "keptBodies", static_cast<double>(out.kept));
    if (outbox.empty()) {
      cJSON_AddNullToObject(obj, "outbox");
    } else {
      cJSON_AddStringToObject(obj, "outbox", outbox.c_str());
    }
    cJSON* reasons = cJSON_AddArrayToObject(obj, "reasons");
    for (const std::string& r : out.reasons) cJSON_AddItemToArray(reasons, cJSON_CreateString(r.c_str()));
    AddStats(obj, fate.stats);
  }
  if (fate.status == kExitOk) {
    if (json) {
      PrintJson(obj);
    } else {
      std::puts(verdict.c_str());
    }
    return fate.status;
  }
  Fail("post", json, fate.status, verdict, obj);
  for (const std::string& r : out.reasons) std::fprintf(stderr, "  %s\n", r.c_str());
  return fate.status;
}

}  // namespace

Command AddPost(CLI::App& cml) {
  struct Options {
    std::string key;
    std::vector<std::string> attrs;
    int timeout = 30;
    bool json = false;
    bool flush = false;
  };
  auto o = std::make_shared<Options>();
  CLI::App* app = cml.add_subcommand("post", "Post one usage event and wait until it is delivered, refused or kept.");
  app->add_option("--key", o->key,
                  "an enumerator (KEY_MAIN_VIEW or MAIN_VIEW), a module key (main_view) or a\n"
                  "number from 1 to 22")
      ->type_name("KEY")
      ->required();
  app->add_option("--attr", o->attrs, "one attribute of the event; repeat for more")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);
  app->add_option("--timeout", o->timeout, "how long to wait for the outcome (default 30)")->type_name("SECONDS");
  app->add_flag("--json", o->json, "print the outcome as one JSON object, with the delivery counters");
  app->add_flag("--flush", o->flush,
                "then wait, within --timeout, until the library has delivered or refused\n"
                "everything this process accepted (a kept event is delivered first)");
  app->footer(
      "Posts with the settings of the environment: the region's upload URL\n"
      "(KORVEX_USAGE_URL), or on the cloud path (KORVEX_USAGE_REGION=7) the cloud\n"
      "upload and token URLs and credentials. With an outbox (KORVEX_USAGE_SPOOL)\n"
      "an event that cannot be delivered now is kept there and sent later; post\n"
      "returns as soon as it is.\n"
      "With --json: outcome (delivered, kept, refused, dropped or timeout, as the\n"
      "delivery counters name them), delivered, bodies, deliveredBodies,\n"
      "keptBodies, outbox, reasons and stats (the counters, keptRows included).\n"
      "Exit status 0 when every body was delivered, 1 when a server refused one\n"
      "or the library dropped it by its bounds (the transport's reasons on\n"
      "stderr), 2 for a usage error or a missing upload setting, 3 when no server\n"
      "answered for it: kept in the outbox, lost without one, or none within\n"
      "--timeout.");
  return {app, [o] {
            if (o->timeout < 0) {
              return Fail("post", o->json, kExitUsage, "--timeout takes a number of seconds, 0 or more");
            }
            int key = 0;
            if (!ParseKey(o->key, &key)) {
              return Fail("post", o->json, kExitUsage,
                          "unknown key '" + o->key + "' (a name or a number from 1 to 22)");
            }
            std::map<std::string, std::string> attributes;
            for (const std::string& a : o->attrs) {
              const std::string::size_type eq = a.find('=');
              if (eq == std::string::npos || eq == 0) {
                return Fail("post", o->json, kExitUsage, "--attr takes NAME=VALUE, got '" + a + "'");
              }
              attributes[a.substr(0, eq)] = a.substr(eq + 1);
            }
            const std::string missing = MissingSetting();
            if (!missing.empty()) {
              return Fail("post", o->json, kExitUsage, missing + " is not set, so there is nowhere to post");
            }
            const size_t expected = Cloud() ? comm_methodlib::CloudBodiesOf(attributes.size()) : 1;
            // The library's rule, without a component directory: post runs no init.
            const std::string outbox = comm_methodlib::OutboxFilePath(Env("KORVEX_USAGE_SPOOL"), "");
            comm_methodlib::OutboxPeek before;
            std::string error;
            if (!outbox.empty()) comm_methodlib::COutboxStore::Peek(outbox, &before, &error);

            // The transport's reasons, for the lines below the verdict.
            if (Env("KORVEX_LOG_HTTP_FAILURES").empty()) (void)platform::SetEnv("KORVEX_LOG_HTTP_FAILURES", "1");
            UploadWatch watch;
            Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance().uploadEvent(
                static_cast<comm_methodlib::enumKeyType>(key), attributes);
            if (expected == 0) {
              // Nothing fails here: the library sends no body for it, by design.
              if (o->json) {
                cJSON* obj = cJSON_CreateObject();
                cJSON_AddStringToObject(obj, "outcome", "nothing to send");
                cJSON_AddBoolToObject(obj, "delivered", true);
                cJSON_AddNumberToObject(obj, "bodies", 0);
                PrintJson(obj);
              } else {
                std::puts("nothing to send: a cloud-path event without attributes makes no body");
              }
              return static_cast<int>(kExitOk);
            }
            Outcome out = Watch(watch, outbox, before.lastId, expected, std::chrono::seconds(o->timeout));
            if (o->flush && !out.delivered() &&
                Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance().flush(std::chrono::seconds(o->timeout))) {
              // Everything accepted went out or was refused: a kept event was
              // delivered from the outbox.
              if (out.allKept()) {
                out.accepted = out.expected;
                out.kept = 0;
              }
            }
            return Report(out, outbox, o->timeout, o->json);
          }};
}

}  // namespace cml
