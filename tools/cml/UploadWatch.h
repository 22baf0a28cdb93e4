#ifndef TOOLS_CML_UPLOADWATCH_H_
#define TOOLS_CML_UPLOADWATCH_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace cml {

// Follows the library's upload outcome records (EventUpload/UploadOutcome.h)
// through an appender on the root logger, so the tool learns what happened
// to its events without reaching into the library.
class UploadWatch {
 public:
  struct Outcome {
    bool delivered = false;
    bool tokenFailure = false;
    std::string body;  // as logged (the data-source identifier is masked)
  };

  UploadWatch();
  ~UploadWatch();
  UploadWatch(const UploadWatch&) = delete;
  UploadWatch& operator=(const UploadWatch&) = delete;

  // Waits until `count` outcomes have been seen, a token request has failed
  // or `timeout` passes; calls `progress` about every 200 ms while it waits.
  // True when all were seen and no token request failed.
  bool WaitFor(size_t count, std::chrono::milliseconds timeout, void (*progress)(size_t seen, size_t wanted) = nullptr);

  std::vector<Outcome> outcomes() const;
  // The library's error-level messages seen so far (why an upload failed).
  std::vector<std::string> errors() const;

  class Appender;

 private:
  std::shared_ptr<Appender> m_appender;
};

}  // namespace cml

#endif  // TOOLS_CML_UPLOADWATCH_H_
