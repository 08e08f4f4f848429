// A TCP socket bound to 127.0.0.1 on a free port, for the test servers.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

namespace tess::testing {

// The socket, bound but not listening; its port goes to `port`.
inline int bindLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    throw std::runtime_error("bind loopback");
  port = ntohs(sa.sin_port);
  return fd;
}

}  // namespace tess::testing
