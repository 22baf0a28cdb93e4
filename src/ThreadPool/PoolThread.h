#ifndef THREADPOOL_POOLTHREAD_H_
#define THREADPOOL_POOLTHREAD_H_

#include <cstddef>

#include <boost/thread/thread.hpp>

namespace comm_methodlib {

// The stack size of every thread the pool starts, in bytes: the setting
// KORVEX_POOL_STACK_KB in KiB (default 1024, a thread's usual stack on
// Windows); 0 leaves it to the system (on Linux the stack limit, often
// 8 MiB). An invalid value is logged and the default used; a value below
// kMinPoolStackKb is logged and raised to it.
//
// Why fixed: the C library keeps the stacks of ended threads in a cache of
// about 40 MiB. Six pool threads with 8 MiB stacks overflow it, and then
// every join at process exit unmaps a stack, which stops each other thread
// of the process for a TLB flush: about 50 microseconds a join.
std::size_t PoolThreadStackBytes();

// The smallest stack a pool thread gets, in KiB: room for every accepted
// input (a TLS handshake, the logger's first line, SQLite, a reply parsed to
// protocol::kMaxJsonDepth) with a wide margin.
constexpr long long kMinPoolStackKb = 256;

// Attributes for a pool thread: the stack size above.
boost::thread::attributes PoolThreadAttributes();

}  // namespace comm_methodlib

#endif  // THREADPOOL_POOLTHREAD_H_
