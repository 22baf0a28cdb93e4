#ifndef EVENTUPLOAD_THREADBUFFER_H_
#define EVENTUPLOAD_THREADBUFFER_H_

#include <cstddef>
#include <string>

namespace comm_methodlib {

// The upload thread reuses its texts from event to event; one that an
// unusually large event grew past this gives its memory back. Bodies of a
// few hundred kilobytes stay: made afresh for each event, their pages would
// be faulted in and zeroed by the kernel every time.
const std::size_t kThreadBufferKeepBytes = 1024 * 1024;

inline bool ThreadBufferTooLarge(const std::string& buffer) {
  return buffer.capacity() > kThreadBufferKeepBytes;
}

inline void KeepBufferSmall(std::string& buffer) {
  if (ThreadBufferTooLarge(buffer)) std::string().swap(buffer);
}

// Large texts an event no longer needs, given back while its upload waits
// for the reply (the transfer's whileWaiting) rather than on the way of the
// upload: freeing one can shrink the heap, a system call that unmaps every
// free page above it. Upload thread only.
const std::size_t kDeferReleaseBytes = 64 * 1024;

// Takes `spent` for ReleaseSpent, leaving it empty, when it holds at least
// kDeferReleaseBytes; leaves it as it is otherwise (or without memory for
// the list). Never throws.
void DeferRelease(std::string& spent);

// Frees what DeferRelease took on this thread. Never throws.
void ReleaseSpent();

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_THREADBUFFER_H_
