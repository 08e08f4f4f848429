// A forward proxy for tests on a loopback port, the kind users run behind: CONNECT
// tunnels (https, WebSocket) and absolute-form requests (plain http), each
// connection on its own thread. It records every request it was asked to pass on,
// can require credentials (407 without them), and only ever dials loopback.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "support/loopback_socket.h"

namespace tess::testing {

// Runs a forward proxy on a loopback listening socket: the constructor starts an accept thread,
// and that thread gives each connection its own worker thread running serve. serve reads the
// request head, records its method, target and Proxy-Authorization in a mutex-guarded list, then
// answers 407, tunnels a CONNECT, or rewrites an absolute-form http request and forwards it. The
// destructor writes an eventfd that every poll watches, so the accept loop and all relays return;
// it then joins the threads and closes the descriptors. seen and count read copies of the list, so
// tests may call them while traffic flows.
class ConnectProxy {
public:
  struct Seen {
    std::string method;         // "CONNECT", "GET", ...
    std::string target;         // host:port for CONNECT, the absolute URL otherwise
    std::string authorization;  // the Proxy-Authorization header, if any
  };

  // With user and password, anything without them is answered 407.
  explicit ConnectProxy(std::string user = "", std::string password = "") {
    // want_ stays empty only when both are empty, which turns the 407 check off; a user with an
    // empty password still demands credentials, e.g. "u" expects "Basic " plus base64 of "u:".
    if (!user.empty() || !password.empty()) want_ = "Basic " + base::base64Encode(user + ":" + password);
    fd_ = bindLoopback(port_);
    if (::listen(fd_, 64) != 0) throw std::runtime_error("proxy: listen");
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  ~ConnectProxy() {
    // The eventfd is never read, so its counter stays non-zero and stop_ remains readable to the
    // accept loop and to every worker's poll at once.
    uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    accepter_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      // The accept thread is already joined, so no worker can be added; joining outside the lock
      // keeps mu_ free for workers still recording into seen_.
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    ::close(fd_);
    ::close(stop_);
  }
  ConnectProxy(const ConnectProxy&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string urlWith(const std::string& user, const std::string& password) const {
    return "http://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port_);
  }

  // Returns a copy taken under the lock, so callers iterate without holding mu_.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // How many requests named a target containing `part`, by method ("" any).
  int count(const std::string& part, const std::string& method = "") const {
    int n = 0;
    for (const auto& s : seen())
      if (s.target.find(part) != std::string::npos && (method.empty() || s.method == method)) ++n;
    return n;
  }

private:
  // Waits until fd is readable; false once the proxy stops.
  bool readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    // Any event on stop_ means stop, even when fd is readable too; poll is retried after an error
    // such as EINTR.
    return fds[1].revents == 0;
  }

  void acceptLoop() {
    while (readable(fd_)) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is skipped and the loop waits again.
      if (c < 0) continue;
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, c] {
        serve(c);
        ::close(c);
      });
    }
  }

  static bool sendAll(int fd, const std::string& data) {
    for (size_t off = 0; off < data.size();) {
      auto w = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }

  // Only loopback is dialled, whatever a test asks for.
  static int dialLoopback(const std::string& hostPort) {
    // The last colon separates the port, so "localhost:5000" gives host "localhost" and port
    // "5000".
    auto colon = hostPort.rfind(':');
    if (colon == std::string::npos) return -1;
    std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
    if (host != "127.0.0.1" && host != "localhost") return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Copies both ways until either side closes or the proxy stops.
  void relay(int a, int b) const {
    // 64 KiB on the worker's own stack, reused for both directions.
    char buf[64 << 10];
    for (;;) {
      pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) continue;
      // Stop wins over pending data on either socket.
      if (fds[2].revents) return;
      for (int i = 0; i < 2; ++i) {
        if (!fds[i].revents) continue;
        auto n = ::read(fds[i].fd, buf, sizeof buf);
        // End of stream or an error on either side, or a failed send, ends the relay in both
        // directions; the caller closes the sockets.
        if (n <= 0 || !sendAll(fds[1 - i].fd, std::string(buf, static_cast<size_t>(n)))) return;
      }
    }
  }

  static std::string headerOf(const std::string& head, const char* name) {
    size_t at = 0;
    // The key starts with CRLF so only header lines match, never the request line; matching
    // ignores case and skips leading spaces, so "\r\nproxy-authorization:  Basic abc\r\n" yields
    // "Basic abc".
    std::string key = std::string("\r\n") + name + ":";
    for (;;) {
      at = head.find("\r\n", at);
      if (at == std::string::npos) return "";
      if (strncasecmp(head.c_str() + at, key.c_str(), key.size()) == 0) {
        size_t v = head.find_first_not_of(' ', at + key.size());
        return head.substr(v, head.find("\r\n", v) - v);
      }
      at += 2;
    }
  }

  void serve(int c) {
    std::string head;
    char buf[4096];
    // Bytes that arrive after the blank line are kept in rest and passed on upstream.
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!readable(c)) return;
      auto n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    size_t end = head.find("\r\n\r\n") + 4;
    std::string rest = head.substr(end);
    head.resize(end);
    std::string line = head.substr(0, head.find("\r\n"));
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1) return;
    Seen s{line.substr(0, sp1), line.substr(sp1 + 1, sp2 - sp1 - 1), headerOf(head, "Proxy-Authorization")};
    {
      std::lock_guard lock(mu_);
      // Recorded before the credential check, so rejected requests are counted too.
      seen_.push_back(s);
    }
    if (!want_.empty() && s.authorization != want_) {
      sendAll(c, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (s.method == "CONNECT") {
      int up = dialLoopback(s.target);
      if (up < 0) {
        sendAll(c, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      // Client bytes already read past the head are sent upstream before relaying, so nothing is
      // lost.
      if (sendAll(c, "HTTP/1.1 200 Connection established\r\n\r\n") && (rest.empty() || sendAll(up, rest)))
        relay(c, up);
      ::close(up);
      return;
    }
    // Absolute form: one request per upstream connection, closed after its answer.
    if (!s.target.starts_with("http://")) return;
    std::string afterScheme = s.target.substr(7);
    size_t slash = afterScheme.find('/');
    std::string hostPort = afterScheme.substr(0, slash);
    if (hostPort.find(':') == std::string::npos) hostPort += ":80";
    std::string path = slash == std::string::npos ? "/" : afterScheme.substr(slash);
    int up = dialLoopback(hostPort);
    if (up < 0) {
      sendAll(c, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    // line.substr(sp2) keeps the space and protocol, giving origin form such as "GET /x HTTP/1.1".
    std::string out = s.method + " " + path + line.substr(sp2) + "\r\n";
    // Walks the header lines between the request line and the final blank line (end - 2), dropping
    // Proxy-* and Connection headers; the added Connection: close makes upstream close after one
    // answer, which ends the relay.
    for (size_t at = head.find("\r\n") + 2; at < end - 2;) {
      size_t eol = head.find("\r\n", at);
      std::string h = head.substr(at, eol - at);
      at = eol + 2;
      if (strncasecmp(h.c_str(), "Proxy-", 6) == 0 || strncasecmp(h.c_str(), "Connection:", 11) == 0) continue;
      out += h + "\r\n";
    }
    out += "Connection: close\r\n\r\n" + rest;
    if (sendAll(up, out)) relay(c, up);
    ::close(up);
  }

  std::string want_;
  int fd_ = -1;
  int port_ = 0;
  int stop_ = -1;
  std::thread accepter_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<Seen> seen_;
};

}  // namespace tess::testing
