/*
 * Reserves a loopback port by binding a TCP socket that never listens, and builds URLs that point
 * at it.
 */
#include "support/ClosedPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

ClosedPort::ClosedPort() {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The zeroed address asks for port 0, so the system picks a free one and getsockname tells
  // which.
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // A constructor that throws gets no destructor call, so the socket is closed here.
    if (m_fd >= 0) ::close(m_fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  m_port = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() { ::close(m_fd); }

std::string ClosedPort::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

}  // namespace testing_support
