#ifndef EVENTUPLOAD_UPLOADOUTCOME_H_
#define EVENTUPLOAD_UPLOADOUTCOME_H_

// The info records the usage upload logs about each event. Their text is a
// contract: tools that follow the log (and the tests) find the outcome of
// every upload by it, so it stays byte for byte as it is.
//
//   kUploadOutcomeHead <body sent> kUploadOutcomeResult 1|0   (1: delivered)
//   kTokenFailureLine                 (a cloud event that got no token)

namespace comm_methodlib {

constexpr char kUploadOutcomeHead[] = "[2.0][CEventUploadMgr::uploadEvent] libcurlUploadSystemData strData = ";
constexpr char kUploadOutcomeResult[] = ", bRet = ";
constexpr char kTokenFailureLine[] = "[2.0][CEventUploadMgr::uploadEvent] getAccessToken failed";

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_UPLOADOUTCOME_H_
