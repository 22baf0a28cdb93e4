#ifndef COMMLAYER_GETSYSTEMENABLEUPLOADSYSTEMDATA_H_
#define COMMLAYER_GETSYSTEMENABLEUPLOADSYSTEMDATA_H_

#if defined(_WIN32)
#  if defined(COMMLAYER_BUILDING_LIBRARY)
#    define COMMLAYER_API __declspec(dllexport)
#  else
#    define COMMLAYER_API __declspec(dllimport)
#  endif
#else
#  define COMMLAYER_API __attribute__((visibility("default")))
#endif

namespace protocol {
struct EnableUpLoadSystemData;
}

namespace commlayer {

// Asks the platform server whether usage upload is enabled.
class COMMLAYER_API CGetSystemEnableUploadSystemData {
 public:
  static bool request(protocol::EnableUpLoadSystemData& data, bool flag);
};

}  // namespace commlayer

#endif  // COMMLAYER_GETSYSTEMENABLEUPLOADSYSTEMDATA_H_
