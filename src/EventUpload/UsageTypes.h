#ifndef EVENTUPLOAD_USAGETYPES_H_
#define EVENTUPLOAD_USAGETYPES_H_

// The usage service's vocabulary: the key types, the user's consent and the
// delivery counters. Included by EventUploadMgr.h, so clients see it there;
// the delivery stack includes it alone, without the manager.

#include <cstdint>

namespace comm_methodlib {

// Every usage-event key type, once: X(enumerator without "KEY_", value,
// module key). The module key is the text sent to the services, spelled as
// they expect ("lntelligent" and "client_Login" included). Values run from 1
// without gaps.
#define COMMONMETHODLIB_KEY_TYPES(X)                            \
  X(PANEL_CONTROL, 1, "panel_control")                          \
  X(MAIN_VIEW, 2, "main_view")                                  \
  X(DATA_RETRIEVAL, 3, "data_retrieval")                        \
  X(ACCESS_CONTROL, 4, "access_control")                        \
  X(ATTENDANCE, 5, "attendance")                                \
  X(ACC_MONITORING, 6, "acc_monitoring")                        \
  X(PERSON_MANAGE, 7, "person_manage")                          \
  X(EVENT_CENTER, 8, "event_center")                            \
  X(INTELLIGENT, 9, "lntelligent")                              \
  X(SYSTEM_MANAGE, 10, "system_manage")                         \
  X(CLIENT_BASIC_INFORMATION, 11, "client_basic_information")   \
  X(COMPUTER_CONFIGURATION, 12, "computer_configuration")       \
  X(CLIENT_STARTUP_EFFICIENCY, 13, "client_startup_efficiency") \
  X(STABILITY_INFORMATION, 14, "stability_information")         \
  X(THE_CLIENT_HAS_SCENARIOS, 15, "the_client_has_scenarios")   \
  X(USER_LOGIN, 16, "user_login")                               \
  X(OPERATION_FAILURE_MESSAGE, 17, "operation_failure_message") \
  X(EQUIPMENT_MANAGEMENT, 18, "equipment_management")           \
  X(USER_TYPE, 19, "user_type")                                 \
  X(CLIENT_LOGIN, 20, "client_Login")                           \
  X(ONLINE_UPGRADE, 21, "online_upgrade")                       \
  X(DEVICE_UPGRADE, 22, "device_upgrade")

// Which part of the client a usage event concerns: KEY_PANEL_CONTROL = 1
// through KEY_DEVICE_UPGRADE = 22, as listed above.
enum enumKeyType : int32_t {
#define COMMONMETHODLIB_KEY_ENUMERATOR(name, value, moduleKey) KEY_##name = value,
  COMMONMETHODLIB_KEY_TYPES(COMMONMETHODLIB_KEY_ENUMERATOR)
#undef COMMONMETHODLIB_KEY_ENUMERATOR
};

// The user's choice about usage upload. Unknown (no choice recorded) is
// the default.
enum class Consent : int32_t {
  Unknown = 0,
  Given = 1,
  Revoked = 2,
};

// What became of this process's usage events (DeliveryStats, from
// CEventUploadMgr::deliveryStats). Each event posted counts once in
// `accepted` and, once it has run, in exactly one of `delivered`,
// `refused`, `kept` or a `dropped` reason, so that with nothing queued
//   accepted == delivered + refused + kept + dropped.total().
// An event of several bodies (the cloud path) counts by its worst body.
// What later became of kept events is counted apart, for the rows of any
// process that this process settled or removed.
struct DeliveryStats {
  struct Dropped {
    uint64_t queueFull = 0;   // refused by the full queue, and no outbox to keep it
    uint64_t outboxFull = 0;  // the outbox's bounds (or a body too large for it)
    uint64_t consent = 0;     // consent revoked
    uint64_t unsent = 0;      // failed or held without an outbox, or the outbox could not be written
    uint64_t total() const { return queueFull + outboxFull + consent + unsent; }
  };
  struct KeptRows {
    uint64_t delivered = 0;  // sent from the outbox with a 2xx
    uint64_t refused = 0;    // sent from the outbox and refused (4xx), or of a target unknown here
    uint64_t expired = 0;    // older than the outbox's age bound
    uint64_t evicted = 0;    // pushed out, oldest first, by the outbox's bounds
    uint64_t purged = 0;     // removed because consent was revoked
  };

  uint64_t accepted = 0;   // uploadEvent calls
  uint64_t delivered = 0;  // every body got a 2xx at its first sending
  uint64_t refused = 0;    // a body was refused for good (4xx, or another answer not worth a retry)
  uint64_t kept = 0;       // a body was kept in the outbox for later
  Dropped dropped;
  uint64_t attempts = 0;  // HTTP requests made for usage bodies, replays included
  KeptRows keptRows;
  int64_t outboxRows = 0;  // what the outbox holds now (every process's rows)
  int64_t outboxBytes = 0;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_USAGETYPES_H_
