// For tests: the server started in-process on a free loopback port, and a loopback
// port that nothing listens on.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "localplatform/server.h"

namespace tess::localplatform {

struct TestServer {
  std::unique_ptr<Server> server;

  explicit TestServer(ServerOptions o = {}) {
    o.port = 0;
    server = Server::start(std::move(o)).value();
  }
  std::string base() const { return server->baseURL(); }
  std::string url(std::string_view path) const { return base() + std::string(path); }
  void fault(Fault f) { server->script().add(std::move(f)); }
  Server* operator->() const { return server.get(); }
};

// Bound and released at once, so a connection to it is refused.
inline int closedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace tess::localplatform
