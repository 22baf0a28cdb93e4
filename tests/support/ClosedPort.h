#ifndef TESTS_SUPPORT_CLOSEDPORT_H_
#define TESTS_SUPPORT_CLOSEDPORT_H_

#include <string>

namespace testing_support {

// A loopback port where nobody listens, held for the object's life: a socket
// bound to it without SO_REUSEADDR and never listening. Connecting is
// refused, and no other process can bind the port meanwhile. (The port of a
// server that was started and stopped is free for anyone: a test running
// beside this one could start its own server there and receive our events.)
class ClosedPort {
 public:
  ClosedPort();  // throws std::runtime_error when no port can be bound
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::string Url(const std::string& path) const;  // http://127.0.0.1:port + path
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_CLOSEDPORT_H_
