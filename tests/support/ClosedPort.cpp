/*
 * Reserves a loopback port by binding a TCP socket and leaving it without a listen call, so
 * connecting to it is refused while the number stays taken. The constructor obtains both the
 * socket and the port number, from which Url builds its address; the destructor closes the socket
 * and thereby gives the port up.
 */
#include "support/ClosedPort.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace testing_support {

namespace {

#ifdef _WIN32
// Winsock is started once per process and left running.
int Socket() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started ? static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0)) : -1;
}
void CloseSocket(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
using socklen_t = int;
#else
int Socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
void CloseSocket(int fd) { ::close(fd); }
#endif

}  // namespace

ClosedPort::ClosedPort() {
  m_fd = Socket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // sin_port is still 0 here, which lets the system choose a free port; getsockname has to follow
  // bind, since it writes the chosen number back into addr.
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (m_fd >= 0) CloseSocket(m_fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  m_port = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() { CloseSocket(m_fd); }

std::string ClosedPort::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

}  // namespace testing_support
