#ifndef EVENTUPLOAD_UPLOADOUTCOME_H_
#define EVENTUPLOAD_UPLOADOUTCOME_H_

// What the usage upload makes of each event, as a tool that follows the log
// sees it: how many bodies go out, and the info record logged about each.
//
// The records' text is a contract: tools that follow the log (and the
// tests) find the outcome of every upload by it, so it stays byte for byte
// as it is.
//
//   kUploadOutcomeHead <body sent> kUploadOutcomeResult 1|0   (1: delivered)
//   kTokenFailureLine                 (a cloud event that got no token)

#include <cstddef>

namespace comm_methodlib {

// A direct-path event goes out as one body. A cloud-path event goes out as
// bodies of at most kCloudBatchSize records, one record per attribute, so an
// event without attributes sends nothing.
constexpr size_t kCloudBatchSize = 11;

// The bodies (and so the outcome records) of a cloud-path event with
// `attributes` attributes.
constexpr size_t CloudBodiesOf(size_t attributes) { return (attributes + kCloudBatchSize - 1) / kCloudBatchSize; }

constexpr char kUploadOutcomeHead[] = "[2.0][CEventUploadMgr::uploadEvent] libcurlUploadSystemData strData = ";
constexpr char kUploadOutcomeResult[] = ", bRet = ";
constexpr char kTokenFailureLine[] = "[2.0][CEventUploadMgr::uploadEvent] getAccessToken failed";

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_UPLOADOUTCOME_H_
