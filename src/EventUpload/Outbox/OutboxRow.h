#ifndef EVENTUPLOAD_OUTBOX_OUTBOXROW_H_
#define EVENTUPLOAD_OUTBOX_OUTBOXROW_H_

#include <cstdint>
#include <string>

#include "Runtime/SettingsRegistry.h"

namespace comm_methodlib {

// Where a kept body goes when it is sent again.
enum class OutboxTarget : int32_t {
  kDirect = 0,  // the region's usage URL
  kCloud = 1,   // the cloud upload URL, with a token fetched when it is sent
};

// One event that could not be delivered yet: the exact body as first
// printed, so that its own timestamps stay, and the key it is sent under.
struct OutboxRow {
  int64_t id = 0;  // assigned by the outbox; oldest first
  OutboxTarget target = OutboxTarget::kDirect;
  std::string body;
  // The body's Idempotency-Key, made when its event was posted: the same on
  // every copy, from any process. Printable ASCII; the outbox gives a row
  // written without one (by an earlier version) a key of its own.
  std::string key;
  int64_t queuedAtMs = 0;  // wall clock, milliseconds since 1970
  int32_t attempts = 0;    // failed deliveries so far
};

// What the outbox holds.
struct OutboxStats {
  int64_t rows = 0;
  int64_t bytes = 0;             // of the bodies
  int64_t oldestQueuedAtMs = 0;  // 0 when empty
};

// Bounds and timing of an outbox.
struct OutboxLimits {
  int64_t maxRows = runtime::SettingsRegistry::DefaultNumber("KORVEX_USAGE_SPOOL_MAX_EVENTS");
  int64_t maxBytes = 8 * 1024 * 1024;
  int64_t maxAgeMs = 7LL * 24 * 60 * 60 * 1000;  // older rows are dropped when the file is opened
  int64_t leaseMs = 120000;                      // a claim not settled by then may be taken by another process
  int busyTimeoutMs = 1000;                      // waiting for another process's write
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_OUTBOX_OUTBOXROW_H_
