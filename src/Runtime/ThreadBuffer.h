#ifndef RUNTIME_THREADBUFFER_H_
#define RUNTIME_THREADBUFFER_H_

#include <cstddef>
#include <string>

namespace comm_methodlib {

// The upload thread reuses its texts from event to event; one that an
// unusually large event grew past this gives its memory back. Bodies of a
// few hundred kilobytes stay: made afresh for each event, their pages would
// be faulted in and zeroed by the kernel every time.
const std::size_t kThreadBufferKeepBytes = 1024 * 1024;

inline bool ThreadBufferTooLarge(const std::string& buffer) { return buffer.capacity() > kThreadBufferKeepBytes; }

inline void KeepBufferSmall(std::string& buffer) {
  if (ThreadBufferTooLarge(buffer)) std::string().swap(buffer);
}

}  // namespace comm_methodlib

#endif  // RUNTIME_THREADBUFFER_H_
