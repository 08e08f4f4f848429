// A small HTTP/1.1 server for tests, on a loopback TCP port or a Unix socket: each
// connection carries one request (line and headers only), which a handler answers
// or leaves hanging until the stub goes. It stands in for peers the tests cannot
// run for real: a container engine that only answers its ping, a registry's token
// service, a server that never answers.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_socket.h"

namespace tess::testing {

struct StubRequest {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
  }
};

struct StubAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hang = false;  // keep the connection open, unanswered, until the stub goes
  // Misbehaving answers: `body` sent again and again, without a length, until the
  // client goes; or a Content-Length promising more than `body`, then silence.
  bool endless = false;
  int64_t promise = -1;
};

class HttpStub {
public:
  using Handler = std::function<StubAnswer(const StubRequest&)>;

  // On 127.0.0.1 and a free port.
  static std::unique_ptr<HttpStub> tcp(Handler h) { return std::unique_ptr<HttpStub>(new HttpStub(std::move(h), false)); }
  // On a socket file in a fresh temporary directory.
  static std::unique_ptr<HttpStub> unixSocket(Handler h) {
    return std::unique_ptr<HttpStub>(new HttpStub(std::move(h), true));
  }

  ~HttpStub() {
    uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(fd_);
    ::close(stop_);
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  HttpStub(const HttpStub&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // For DOCKER_HOST.
  std::string unixURL() const { return "unix://" + path_; }

private:
  HttpStub(Handler h, bool onUnixSocket) : handler_(std::move(h)) {
    if (onUnixSocket) {
      char tmpl[] = "/tmp/tess-stub-XXXXXX";
      if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
      dir_ = tmpl;
      path_ = (dir_ / "docker.sock").string();
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      path_.copy(sa.sun_path, sizeof sa.sun_path - 1);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("bind " + path_);
    } else {
      fd_ = bindLoopback(port_);
    }
    if (::listen(fd_, 16) != 0) throw std::runtime_error("listen");
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }

  // Waits for the connection or the stop; false on stop.
  bool wait(int fd) {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return false;
      return true;
    }
  }

  void serve() {
    while (wait(fd_)) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && wait(c)) {
        auto n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      StubAnswer a = handler_(parse(head));
      if (a.hang) {
        wait(stop_);
        ::close(c);
        return;
      }
      std::string text = "HTTP/1.1 " + std::to_string(a.status) + " Stub\r\n";
      for (const auto& [k, v] : a.headers) text += k + ": " + v + "\r\n";
      if (!a.endless)
        text += "Content-Length: " + std::to_string(a.promise >= 0 ? a.promise : int64_t(a.body.size())) + "\r\n";
      text += "Connection: close\r\n\r\n" + a.body;
      bool sent = sendAll(c, text);
      while (sent && a.endless && !stopping()) sent = sendAll(c, a.body);
      if (sent && a.promise > int64_t(a.body.size())) wait(stop_);
      ::close(c);
      if (stopping()) return;
    }
  }

  // False when the client has gone, or the stub stops while the client reads no more.
  bool sendAll(int c, const std::string& text) const {
    for (size_t off = 0; off < text.size();) {
      pollfd fds[2] = {{c, POLLOUT, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return false;
      auto w = ::send(c, text.data() + off, text.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }

  bool stopping() const {
    pollfd p{stop_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  static StubRequest parse(const std::string& head) {
    StubRequest r;
    size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 != std::string::npos && sp2 > sp1) {
      r.method = line.substr(0, sp1);
      r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    for (size_t at = eol; at != std::string::npos && at + 2 < head.size();) {
      size_t next = head.find("\r\n", at + 2);
      std::string h = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      if (h.empty()) break;
      if (auto colon = h.find(':'); colon != std::string::npos) {
        size_t v = h.find_first_not_of(' ', colon + 1);
        r.headers.emplace_back(h.substr(0, colon), v == std::string::npos ? "" : h.substr(v));
      }
      at = next;
    }
    return r;
  }

  Handler handler_;
  std::filesystem::path dir_;
  std::string path_;
  int fd_ = -1;
  int port_ = 0;
  int stop_ = -1;
  std::thread thread_;
};

}  // namespace tess::testing
