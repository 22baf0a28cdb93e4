#ifndef COMMLAYER_GETSYSTEMENABLEUPLOADSYSTEMDATA_H_
#define COMMLAYER_GETSYSTEMENABLEUPLOADSYSTEMDATA_H_

#if defined(_WIN32)
#if defined(COMMLAYER_BUILDING_LIBRARY)
#define COMMLAYER_API __declspec(dllexport)
#else
#define COMMLAYER_API __declspec(dllimport)
#endif
#else
#define COMMLAYER_API __attribute__((visibility("default")))
#endif

namespace protocol {
struct EnableUpLoadSystemData;
}

namespace commlayer {

// Asks the platform server whether usage upload is enabled.
class COMMLAYER_API CGetSystemEnableUploadSystemData {
 public:
  // GETs KORVEX_PLATFORM_URL (one exchange, no retry, connect timeout 3 s,
  // whole request 5 s) and fills `data` from the JSON answer through its
  // fromJSON. True when a 2xx answer holding JSON arrived; `data` is left
  // as it was otherwise.
  //
  // `logFailures`: true logs why the question went unanswered (no URL,
  // transport failure, HTTP status, unparsable answer); false keeps the
  // communication layer silent, for callers that poll and log themselves.
  static bool request(protocol::EnableUpLoadSystemData& data, bool logFailures);
};

}  // namespace commlayer

#endif  // COMMLAYER_GETSYSTEMENABLEUPLOADSYSTEMDATA_H_
