#ifndef BASE_SRC_FORKGENERATION_H_
#define BASE_SRC_FORKGENERATION_H_

#include <cstdint>

namespace Base {
namespace details {

// Forks this process has gone through as a child: 0 in a process that was
// never forked, one more in each child. Counted by a fork handler
// registered when the base library loads, before any of its own. Lock-free.
uint64_t ForkGeneration();

}  // namespace details
}  // namespace Base

#endif  // BASE_SRC_FORKGENERATION_H_
