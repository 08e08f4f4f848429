/*
 * Serves HTTP/1.1, over plain TCP or TLS, with one blocking thread per connection. acceptLoop
 * hands each socket to serveConnection and then serveHTTP, which reads requests one after another,
 * applies upload faults, builds a Request and calls dispatch. dispatch logs the request and
 * applies an answer fault, or wraps the reply in CuttingReply or HoldingReply. It then finds the
 * route, checks access and runs the handler. StreamReply writes to the socket and records whether
 * the connection must close. The conns map is shared under mu, and stop() cancels life, which ends
 * waits, then shuts sockets down and joins every thread.
 */
#include "localplatform/server.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <thread>

#include "os/atomic_file.h"
#include "localplatform/caller_secret.h"
#include "localplatform/page_html.h"
#include "localplatform/release_routes.h"
#include "localplatform/routes.h"
#include "localplatform/state.h"
#include "localplatform/tls_certificate.h"
#include "localplatform/websocket_peer.h"
#include "os/context_wake_posix.h"

namespace tess::localplatform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Answers through a blocking stream (plain TCP or TLS over it).
template <class Stream>
class StreamReply : public Reply {
public:
  // The stream, the life context and the socket belong to serveHTTP's caller, and the reply is
  // used only within one request of that loop.
  StreamReply(Stream& s, int fd, const base::Context& life, bool keepAlive, unsigned version)
      : s_(s), fd_(fd), life_(life), keepAlive_(keepAlive), version_(version) {}

  void send(int status, const Headers& headers, std::string_view body) override {
    // Only the first answer is written, and any later send or begin is ignored.
    if (answered_) return;
    answered_ = true;
    status_ = status;
    http::response<http::string_body> res;
    res.version(version_);
    res.result(static_cast<unsigned>(status));
    for (auto& [k, v] : headers) res.insert(k, v);
    res.body() = std::string(body);
    res.keep_alive(keepAlive_);
    res.prepare_payload();
    beast::error_code ec;
    http::write(s_, res, ec);
    // A write error or a request without keep-alive marks the connection to close once this
    // request is done.
    if (ec || !keepAlive_) close_ = true;
  }

  // Starts a chunked answer: the headers go out at once and chunks follow. It returns false when
  // writing fails, which also marks the connection to close.
  bool begin(int status, const Headers& headers) override {
    if (answered_) return false;
    answered_ = true;
    status_ = status;
    streaming_ = true;
    http::response<http::empty_body> res;
    res.version(version_);
    res.result(static_cast<unsigned>(status));
    for (auto& [k, v] : headers) res.insert(k, v);
    res.keep_alive(keepAlive_);
    res.chunked(true);
    http::response_serializer<http::empty_body> sr{res};
    beast::error_code ec;
    http::write_header(s_, sr, ec);
    return ok(ec);
  }

  bool chunk(std::string_view data) override {
    if (!streaming_ || close_) return false;
    if (data.empty()) return true;  // an empty chunk would end the body
    beast::error_code ec;
    asio::write(s_, http::make_chunk(asio::buffer(data.data(), data.size())), ec);
    return ok(ec);
  }

  // Writes the final empty chunk. Clearing streaming_ leaves close_ alone to decide whether the
  // connection can carry another request.
  void end() override {
    if (!streaming_ || close_) return;
    beast::error_code ec;
    asio::write(s_, http::make_chunk_last(), ec);
    ok(ec);
    streaming_ = false;
    if (!keepAlive_) close_ = true;
  }

  void raw(std::string_view bytes) override {
    // Raw bytes bypass HTTP framing, so the connection cannot carry another request after them.
    answered_ = true;
    close_ = true;
    beast::error_code ec;
    asio::write(s_, asio::buffer(bytes.data(), bytes.size()), ec);
  }

  void drop(bool reset) override {
    answered_ = true;
    close_ = true;
    // A zero-second linger makes the socket's later close, at the end of the connection thread,
    // send a reset instead of a FIN. Without reset, shutdown sends the FIN at once.
    if (reset) {
      linger l{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
      ::shutdown(fd_, SHUT_RDWR);
    }
  }

  bool wait(base::Duration d) override {
    // Returns true only when the whole duration passes. It returns false when the server's life is
    // cancelled (the wake descriptor becomes readable), when the peer hangs up or the socket
    // reports an event, or when poll fails.
    auto until = std::chrono::steady_clock::now() + d;
    os::ContextWake wake(life_);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      pollfd fds[2] = {{wake.fd(), POLLIN, 0}, {fd_, POLLRDHUP, 0}};
      // poll takes an int of milliseconds, so longer waits are capped and the loop goes round
      // again until the deadline.
      int timeout = left.count() > INT32_MAX ? INT32_MAX : static_cast<int>(left.count());
      int n = ::poll(fds, 2, timeout);
      // An interrupted poll is retried with the time that is left, recomputed from the fixed
      // deadline.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (fds[0].revents || fds[1].revents) return false;
    }
  }

  bool answered() const override { return answered_; }

  std::unique_ptr<WebSocketPeer> acceptWebSocket() override {
    // answered_ and close_ are set before the handshake. After this point the socket belongs to
    // the WebSocket peer, the HTTP loop stops, and a failed accept leaves no HTTP answer to send.
    if (answered_ || !upgrade_ || !beast::websocket::is_upgrade(*upgrade_)) return nullptr;
    answered_ = true;
    close_ = true;
    status_ = 101;
    auto peer = std::make_unique<BeastWebSocketPeer<Stream>>(s_);
    if (!peer->accept(*upgrade_)) return nullptr;
    return peer;
  }
  // The request, kept for a WebSocket upgrade.
  void setUpgradeRequest(const http::request<http::string_body>* req) { upgrade_ = req; }

  // A stream that was begun and never ended leaves its body unterminated, so the connection cannot
  // be reused.
  bool mustClose() const { return close_ || streaming_; }
  int status() const { return status_; }

private:
  bool ok(const beast::error_code& ec) {
    if (ec) close_ = true;
    return !ec;
  }

  Stream& s_;
  int fd_;
  const base::Context& life_;
  bool keepAlive_;
  unsigned version_;
  bool answered_ = false;
  bool streaming_ = false;
  bool close_ = false;
  int status_ = 0;
  // Points at serveHTTP's parsed message, which lives only through dispatch of this request.
  const http::request<http::string_body>* upgrade_ = nullptr;
};

// For "/a?x=1&&y", path becomes "/a" and the pairs are split at '&'. "x=1" is kept, the empty pair
// between the two '&' is skipped, and "y" has no '=' so its value is "". The result is query
// {("x","1"),("y","")}.
void splitTarget(Request& req) {
  auto q = req.target.find('?');
  // With no '?', q is npos, and substr returns the whole target as the path.
  req.path = req.target.substr(0, q);
  if (q == std::string::npos) return;
  std::string_view rest = std::string_view(req.target).substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string k = percentDecode(pair.substr(0, eq), true);
    std::string v = eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1), true);
    req.query.emplace_back(std::move(k), std::move(v));
  }
}

// The status line and headers of an answer written raw, promising `length` bytes.
std::string answerHead(int status, const Headers& headers, size_t length) {
  // Content-Length is the full length even when fewer bytes follow, which is how a client notices
  // the cut. For example, a 10-byte body cut at 5 still promises 10.
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, std::string_view(reason.data(), reason.size()));
  for (auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  return head + fmt::format("Content-Length: {}\r\n\r\n", length);
}

// Passes everything to the reply it wraps; the faults below alter a part of it.
class ForwardingReply : public Reply {
public:
  explicit ForwardingReply(Reply& inner) : in_(inner) {}

  void send(int status, const Headers& headers, std::string_view body) override { in_.send(status, headers, body); }
  bool begin(int status, const Headers& headers) override { return in_.begin(status, headers); }
  bool chunk(std::string_view data) override { return in_.chunk(data); }
  void end() override { in_.end(); }
  void raw(std::string_view bytes) override { in_.raw(bytes); }
  void drop(bool reset) override { in_.drop(reset); }
  bool wait(base::Duration d) override { return in_.wait(d); }
  bool answered() const override { return in_.answered(); }
  std::unique_ptr<WebSocketPeer> acceptWebSocket() override { return in_.acceptWebSocket(); }

protected:
  Reply& in_;
};

// The platform's own answer with its body cut after `limit` bytes: either a complete
// but shortened answer (JSON that stops mid-record, a stream that ends mid-line), or
// a connection reset at that point.
class CuttingReply : public ForwardingReply {
public:
  // faultFromJSON rejects a negative afterBytes, so the cast to size_t keeps the value.
  CuttingReply(Reply& inner, int64_t limit, bool reset) : ForwardingReply(inner), limit_(size_t(limit)), reset_(reset) {}

  void send(int status, const Headers& headers, std::string_view body) override {
    // A body no longer than the limit passes through untouched.
    if (body.size() <= limit_) return in_.send(status, headers, body);
    // Truncate: the inner reply sets its own Content-Length for the shortened body, so the answer
    // is complete but short.
    if (!reset_) return in_.send(status, headers, body.substr(0, limit_));
    // CutStream: the head promises the whole body, only `limit_` bytes follow, and then the
    // connection is reset.
    in_.raw(answerHead(status, headers, body.size()) + std::string(body.substr(0, limit_)));
    in_.drop(true);
  }

  // With a limit of 10 and 6-byte chunks, the first chunk goes through whole (sent_ becomes 6).
  // The second is cut to 4 bytes, and the cut is marked. Returning false tells a streaming handler
  // to stop writing.
  bool chunk(std::string_view data) override {
    if (cut_) return false;
    if (sent_ + data.size() <= limit_) {
      sent_ += data.size();
      return in_.chunk(data);
    }
    // When the limit falls exactly on a chunk boundary this forwards an empty piece, which the
    // inner chunk skips without writing.
    in_.chunk(data.substr(0, limit_ - sent_));
    cut_ = true;
    if (reset_)
      in_.drop(true);
    else
      in_.end();
    return false;
  }

  void end() override {
    // After a cut, the inner reply has already been ended or dropped, so no second terminator is
    // written.
    if (!cut_) in_.end();
  }

private:
  size_t limit_;
  bool reset_;
  size_t sent_ = 0;
  bool cut_ = false;
};

// The platform's own answer, sent only after `hold`: the request has been acted on,
// and the client waits for word of it.
class HoldingReply : public ForwardingReply {
public:
  HoldingReply(Reply& inner, base::Duration hold) : ForwardingReply(inner), hold_(hold) {}

  void send(int status, const Headers& headers, std::string_view body) override {
    // If the hold ends early, because the server is stopping or the peer left, the connection is
    // dropped without an answer, though the handler has already acted.
    if (!in_.wait(hold_)) return in_.drop();
    in_.send(status, headers, body);
  }
  bool begin(int status, const Headers& headers) override {
    // Only the start of a stream is held, and its chunks then pass straight through. A false
    // result leaves the inner reply not streaming, so later chunks are refused.
    if (!in_.wait(hold_)) return false;
    return in_.begin(status, headers);
  }

private:
  base::Duration hold_;
};

}  // namespace

// token is the server's bootstrap token, and madeUp says whether start generated it. life is
// cancelled by stop() and ends every connection's waits.
struct Server::Impl {
  ServerOptions opts;
  std::string token;
  bool madeUp = false;
  std::string certPEM;
  std::unique_ptr<State> state;
  Script script;
  Router router;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<asio::ssl::context> tls;
  base::Context life = base::Context::background().withCancel();
  uint16_t port = 0;
  std::thread acceptThread;

  // fd is set to -1 and done to true by the connection's own thread as it finishes. acceptLoop
  // joins and erases done entries on the next accept.
  struct Conn {
    std::thread th;
    int fd = -1;
    bool done = false;
  };
  std::mutex mu;
  std::map<uint64_t, Conn> conns;
  uint64_t nextId = 0;
  // Set once, under mu, so stop() runs only once and no connection is added after it has begun.
  bool stopping = false;
  // A separate lock only for writing to opts.log, so log lines from different connections do not
  // interleave.
  std::mutex logMu;

  // Blocks in accept. stop() cancels life and then shuts the listener down, which makes accept
  // return, and the life check below ends the loop.
  void acceptLoop() {
    for (;;) {
      tcp::socket sock(ioc);
      beast::error_code ec;
      acceptor.accept(sock, ec);
      // Checked before the error, so a failure that stop() itself caused is not waited out and
      // retried.
      if (life.done()) return;
      if (ec) {
        // Out of descriptors or a transient error: wait a little rather than spin.
        life.waitFor(std::chrono::milliseconds(50));
        continue;
      }
      std::lock_guard lock(mu);
      // Checked under mu, so no thread is started after stop() has taken the map of connections.
      if (stopping) return;
      // Reaping finished threads here keeps the map down to live connections plus those that ended
      // since the last accept.
      for (auto it = conns.begin(); it != conns.end();) {
        if (it->second.done) {
          it->second.th.join();
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
      uint64_t id = nextId++;
      // Read before the socket is moved into the thread, so stop() can shut the connection down
      // from outside.
      int fd = sock.native_handle();
      auto& c = conns[id];
      c.fd = fd;
      c.th = std::thread([this, id, s = std::move(sock)]() mutable {
        serveConnection(s);
        {
          // Forget the descriptor before closing it, so stop() never shuts down a
          // number the system has handed to someone else.
          std::lock_guard lock(mu);
          conns[id].fd = -1;
          conns[id].done = true;
        }
        beast::error_code ignored;
        s.close(ignored);
      });
    }
  }

  void serveConnection(tcp::socket& sock) {
    beast::error_code ec;
    auto peer = sock.remote_endpoint(ec);
    bool loopback = !ec && (peer.address().is_loopback() ||
                            (peer.address().is_v6() && peer.address().to_v6().is_v4_mapped() &&
                             asio::ip::make_address_v4(asio::ip::v4_mapped, peer.address().to_v6()).is_loopback()));
    int fd = sock.native_handle();
    if (tls) {
      // The TLS stream wraps a reference to the socket, which stays owned by the connection thread
      // and is closed there.
      asio::ssl::stream<tcp::socket&> s(sock, *tls);
      s.handshake(asio::ssl::stream_base::server, ec);
      // A failed handshake ends the connection with no HTTP answer.
      if (ec) return;
      serveHTTP(s, fd, loopback);
    } else {
      serveHTTP(sock, fd, loopback);
    }
  }

  // Closing with unread input resets the connection, and the client may lose the
  // answer it has not read yet: end the sending side and read what is still on
  // its way, for a short while.
  static void discardUnreadInput(int fd) {
    ::shutdown(fd, SHUT_WR);
    // Bounded to 2 seconds and 4u << 20 = 4194304 bytes. It stops early when nothing arrives
    // before the deadline, poll fails, or the peer has finished sending (recv returns 0).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char sink[16384];
    for (size_t total = 0; total < (4u << 20);) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
      ssize_t n = ::recv(fd, sink, sizeof sink, 0);
      if (n <= 0) return;
      total += static_cast<size_t>(n);
    }
  }

  // Serves one keep-alive connection. buf carries any bytes read past one request into the next
  // parse, and each request gets a fresh parser because a parser handles a single message.
  template <class Stream>
  void serveHTTP(Stream& s, int fd, bool loopback) {
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(opts.bodyLimit);
      parser.header_limit(opts.headerLimit);
      beast::error_code ec;
      http::read_header(s, buf, parser, ec);
      // The rest of the oversized header is still unread, so after the 431 (sent as HTTP/1.1
      // without keep-alive) the input is drained before the connection closes.
      if (ec == http::error::header_limit) {
        StreamReply<Stream> r(s, fd, life, false, 11);
        sendError(r, 431, fmt::format("request header larger than {} bytes", opts.headerLimit));
        discardUnreadInput(fd);
        return;
      }
      if (ec) return malformed(s, ec);
      auto& head = parser.get();
      // 100 Continue is sent after the head and before any upload fault or body read, so a client
      // that waits for it starts sending its body.
      if (beast::iequals(head[http::field::expect], "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, head.version()};
        http::write(s, cont, ec);
        if (ec) return;
      }
      // Upload faults act between the head and the body. A false result abandons the connection.
      if (!uploadFault(s, fd, buf, parser)) return;
      // The body may already be complete, because it arrived with the head or because an upload
      // fault read all of it.
      if (!parser.is_done()) http::read(s, buf, parser, ec);
      if (ec == http::error::body_limit) {
        StreamReply<Stream> r(s, fd, life, false, 11);
        sendError(r, 413, fmt::format("request body larger than {} bytes", opts.bodyLimit));
        return;
      }
      if (ec) return malformed(s, ec);

      // The message lives until the end of this iteration, and the reply keeps a pointer to it for
      // a WebSocket upgrade.
      auto msg = parser.release();
      Request req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      splitTarget(req);
      for (auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      req.body = std::move(msg.body());
      req.loopbackPeer = loopback;
      req.tls = tls.has_value();

      // Keep-alive and the version come from the request, so an HTTP/1.0 client gets a 1.0 answer
      // and the connection closes unless it asked to keep it alive.
      StreamReply<Stream> reply(s, fd, life, msg.keep_alive(), msg.version());
      reply.setUpgradeRequest(&msg);
      dispatch(req, reply);
      // A handler that returns without answering still produces a 500, so a keep-alive client is
      // never left waiting.
      if (!reply.answered()) sendError(reply, 500, "the handler gave no answer");
      if (opts.log) {
        std::lock_guard lock(logMu);
        *opts.log << req.method << " " << req.path << " " << reply.status() << std::endl;
      }
      // A stopping server also closes the connection between requests.
      if (reply.mustClose() || life.done()) return;
    }
  }

  // A fault that acts while the request body arrives: once `afterBytes` of it are in
  // (or all of it, when it is shorter or came with the head), reset the connection
  // (false: give up on it) or pause reading for a while.
  template <class Stream>
  bool uploadFault(Stream& s, int fd, beast::flat_buffer& buf, http::request_parser<http::string_body>& parser) {
    // The query is removed before matching, the same way req.path is formed. The body is read
    // piece by piece until afterBytes have arrived or the message is done. With afterBytes 0 the
    // fault acts right after the head, on whatever body came with it.
    const auto& head = parser.get();
    std::string target(head.target());
    auto f = script.take(std::string(head.method_string()), target.substr(0, target.find('?')), true);
    if (!f) return true;
    beast::error_code ec;
    while (!parser.is_done() && int64_t(parser.get().body().size()) < f->afterBytes) {
      http::read_some(s, buf, parser, ec);
      if (ec) return false;
    }
    if (f->kind == Fault::Kind::StallUpload) {
      // Said, so that a test can act while the platform holds the bytes unread.
      if (opts.log) {
        std::lock_guard lock(logMu);
        *opts.log << "stalled " << head.method_string() << " " << target << " after "
                  << parser.get().body().size() << " bytes" << (parser.is_done() ? " (all)" : "") << std::endl;
      }
      // The stall waits on the server's life context, and the connection is given up when waitFor
      // reports true.
      return !life.waitFor(f->delay);
    }
    // CutUpload: a zero linger makes the socket's close at the end of the connection thread send a
    // reset.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    return false;
  }

  // A request the parser rejects gets a 400 before the connection closes; a peer that
  // simply went away gets nothing.
  template <class Stream>
  void malformed(Stream& s, const beast::error_code& ec) {
    // Only errors in Beast's HTTP category, which are parse failures, can get an answer. Socket
    // errors from other categories return silently.
    if (ec.category() != http::make_error_code(http::error::bad_target).category()) return;
    // These two are HTTP-category errors that mean the peer closed the connection, so nothing is
    // written.
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return;
    http::response<http::string_body> res{http::status::bad_request, 11};
    res.set(http::field::content_type, "application/json");
    res.body() = nlohmann::json{{"error", "malformed request: " + ec.message()}}.dump() + "\n";
    res.keep_alive(false);
    res.prepare_payload();
    beast::error_code ignored;
    http::write(s, res, ignored);
  }

  // Logging comes first, so faulted requests are logged too. Faults are taken before route lookup
  // and authentication, so a fault can answer any path, known or not, signed in or not.
  void dispatch(Request& req, Reply& reply) {
    script.log(req);
    Reply* out = &reply;
    // The wrappers live on this stack frame for as long as the handler runs with them.
    std::optional<CuttingReply> cut;
    std::optional<HoldingReply> held;
    if (auto f = script.take(req.method, req.path)) {
      if (f->kind == Fault::Kind::Truncate || f->kind == Fault::Kind::CutStream) {
        cut.emplace(reply, f->afterBytes, f->kind == Fault::Kind::CutStream);
        out = &*cut;
      } else if (f->kind == Fault::Kind::HoldAnswer) {
        held.emplace(reply, f->delay);
        out = &*held;
      } else if (applyFault(*f, reply)) {
        return;
      }
    }
    Reply& rep = *out;
    auto m = router.find(req.method, req.path);
    // An unknown route gets a bare 404, with no headers and an empty body.
    if (!m) return rep.send(404, {}, "");
    req.params = std::move(m->params);
    // Admin routes need a loopback peer and the server's own token, checked in that order, so a
    // remote peer gets 403 even with the right token.
    if (m->access == Access::Admin) {
      if (!req.loopbackPeer) return sendError(rep, 403, "the admin API answers loopback peers only");
      std::string t = bearerOf(req);
      if (t.empty() || !sameSecret(t, token)) {
        return rep.send(401, {{"Content-Type", "application/json"}, {"WWW-Authenticate", "Bearer"}},
                        R"({"error":"the admin API needs the server's own token"})"
                        "\n");
      }
    } else if (m->access == Access::Bearer && !authenticate(req, rep)) {
      return;
    } else if (m->access == Access::Page && !authenticatePage(req, rep)) {
      return;
    }
    // An exception becomes a 500 only if nothing was answered yet. After a stream has begun, it
    // just ends the request, and the unfinished stream makes mustClose close the connection.
    try {
      (*m->handler)(req, rep);
    } catch (const std::exception& e) {
      if (!rep.answered()) sendError(rep, 500, std::string("internal error: ") + e.what());
    }
  }

  // On success the token owner's username and label are set on the request for the handler to use.
  // On failure the 401 body says whether the token was missing or not recognized.
  bool authenticate(Request& req, Reply& rep) {
    std::string t = bearerOf(req);
    std::string why;
    if (t.empty()) {
      why = "missing bearer token: send the header \"Authorization: Bearer <token>\"";
    } else if (auto owner = state->tokenOwner(t)) {
      req.username = owner->username;
      req.tokenLabel = owner->label;
      return true;
    } else {
      why = "invalid or revoked token";
    }
    rep.send(401, {{"Content-Type", "application/json"}, {"WWW-Authenticate", "Bearer"}},
             nlohmann::json{{"error", why}}.dump() + "\n");
    return false;
  }

  // A browser signs in once with ?token=: the token moves into a cookie scripts cannot
  // read and that other sites' pages do not send, and the address loses it.
  bool authenticatePage(Request& req, Reply& rep) {
    // /x?token=T&a=1 with a valid T gets a 303 to /x?a=1 and sets the cookie. Returning false
    // keeps the handler from running, and the browser comes back with the cookie. An invalid T
    // gets a 401 page.
    if (auto given = req.queryValue("token")) {
      if (!state->tokenOwner(*given)) {
        sendPage(rep, 401, "Not signed in", "<p>That token is invalid or revoked.</p>");
        return false;
      }
      std::string rest;
      // Every parameter except token is kept, in order, and escaped again.
      for (auto& [k, v] : req.query)
        if (k != "token") rest += (rest.empty() ? "?" : "&") + urlEscape(k) + "=" + urlEscape(v);
      rep.send(303,
               {{"Location", req.path + rest},
                {"Set-Cookie", std::string(kPageCookie) + "=" + *given + "; Path=/; HttpOnly; SameSite=Strict"},
                {"Cache-Control", "no-store"}},
               "");
      return false;
    }
    // A missing cookie, or one whose token is no longer known, falls through to the sign-in page.
    if (auto t = pageCookie(req))
      if (auto owner = state->tokenOwner(*t)) {
        req.username = owner->username;
        req.tokenLabel = owner->label;
        return true;
      }
    sendPage(rep, 401, "Sign in",
             "<p>Open this address once with <code>?token=</code> and your API token (for tessary-local, the token "
             "it was started with); the browser then keeps it as a cookie.</p>");
    return false;
  }

  // True when the fault answered (or dropped) the request itself.
  bool applyFault(const Fault& f, Reply& rep) {
    // Returns true when the fault has answered or dropped the request itself, and false when
    // normal handling should go on.
    switch (f.kind) {
      case Fault::Kind::Answer:
        rep.send(f.status, f.headers, f.body);
        return true;
      case Fault::Kind::Delay:
        // Delay: after the full wait the request is handled as usual. An interrupted wait drops
        // the connection instead.
        if (rep.wait(f.delay)) return false;
        rep.drop();
        return true;
      case Fault::Kind::Hang:
        // Hang: a year-long wait that in practice ends only when the server stops or the peer
        // leaves, followed by a drop.
        rep.wait(std::chrono::hours(24 * 365));
        rep.drop();
        return true;
      case Fault::Kind::Close:
        rep.drop();
        return true;
      case Fault::Kind::Reset:
        rep.drop(true);
        return true;
      case Fault::Kind::CutBody: {
        // For an 11-byte body the head promises 11 bytes, 11 / 2 = 5 bytes follow, and then the
        // connection closes.
        rep.raw(answerHead(f.status, f.headers, f.body.size()) + f.body.substr(0, f.body.size() / 2));
        rep.drop();
        return true;
      }
      case Fault::Kind::Truncate:
      case Fault::Kind::CutStream:
      case Fault::Kind::HoldAnswer:
      case Fault::Kind::CutUpload:
      case Fault::Kind::StallUpload:
        break;  // applied elsewhere: around the handler, or while the body arrives
    }
    return false;
  }

  // Runs once, guarded by stopping. Cancelling life wakes every wait. Shutting down the listener
  // unblocks accept, and the accept thread is joined before the acceptor is closed.
  void stop() {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      stopping = true;
    }
    life.cancel();
    if (acceptor.is_open()) ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    if (acceptThread.joinable()) acceptThread.join();
    beast::error_code ignored;
    acceptor.close(ignored);
    std::map<uint64_t, Conn> all;
    {
      std::lock_guard lock(mu);
      // Only connections whose threads are still running have fd >= 0, so a descriptor the system
      // may have reused is never shut down.
      for (auto& [id, c] : conns)
        if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
      all.swap(conns);
    }
    // Threads are joined outside mu, because each finishing thread takes mu to mark itself done.
    for (auto& [id, c] : all)
      if (c.th.joinable()) c.th.join();
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// stop() runs only once, so an explicit stop() before destruction is fine.
Server::~Server() { stop(); }

// With no token given, a random "tl_" token is made and madeUp is set. putToken records the token
// in the state, where tokenOwner looks up Bearer and page tokens.
base::Result<std::unique_ptr<Server>> Server::start(ServerOptions opts) {
  auto impl = std::make_unique<Impl>();
  impl->opts = opts;
  impl->token = opts.token;
  if (impl->token.empty()) {
    impl->token = "tl_" + randomHex(24);
    impl->madeUp = true;
  }
  impl->state = TESS_TRY(State::open(opts.dataDir));
  TESS_TRY_VOID(impl->state->putToken("bootstrap", impl->token, "dev", "bootstrap"));

  // TLS is on when a self-signed certificate is asked for or when either file is named, and a
  // single file without the other is an error.
  if (opts.tlsSelfSigned || !opts.tlsCertFile.empty() || !opts.tlsKeyFile.empty()) {
    std::string keyPEM;
    if (opts.tlsSelfSigned) {
      // The self-signed certificate names the listen host plus localhost and both loopback
      // addresses.
      auto pair = TESS_TRY(makeSelfSignedCertificate({opts.host, "localhost", "127.0.0.1", "::1"}));
      impl->certPEM = std::move(pair.certPEM);
      keyPEM = std::move(pair.keyPEM);
    } else {
      if (opts.tlsCertFile.empty() || opts.tlsKeyFile.empty())
        return base::failf("TLS needs both a certificate file and a key file");
      impl->certPEM = TESS_TRY(os::readFile(opts.tlsCertFile));
      keyPEM = TESS_TRY(os::readFile(opts.tlsKeyFile));
    }
    auto& tls = impl->tls.emplace(asio::ssl::context::tls_server);
    // SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are switched off, which leaves TLS 1.2 and later.
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    beast::error_code ec;
    tls.use_certificate_chain(asio::buffer(impl->certPEM), ec);
    if (ec) return base::failf("load TLS certificate: {}", ec.message());
    tls.use_private_key(asio::buffer(keyPEM), asio::ssl::context::pem, ec);
    if (ec) return base::failf("load TLS key: {}", ec.message());
  }

  // All routes are added before the accept thread starts, so the router is only read while
  // requests are served. Release and extra routes come after the families and lose to any earlier
  // route with the same method and pattern.
  registerRoutes(impl->router, *impl->state, impl->script);
  if (!opts.releasesDir.empty()) {
    std::optional<ReleaseSigner> signer;
    if (!opts.releaseKey.empty()) {
      auto s = ReleaseSigner::fromPEM(opts.releaseKey);
      if (!s) return base::fail(base::wrap(s.error(), "release key"));
      signer = std::move(*s);
    }
    registerReleaseRoutes(impl->router, opts.releasesDir, impl->tls.has_value(), std::move(signer));
  }
  if (opts.extraRoutes) opts.extraRoutes(impl->router, *impl->state);

  beast::error_code ec;
  std::string host = opts.host == "localhost" ? "127.0.0.1" : opts.host;
  auto addr = asio::ip::make_address(host, ec);
  if (ec) return base::failf("listen on {}: not an IP address", opts.host);
  tcp::endpoint ep(addr, opts.port);
  auto& a = impl->acceptor;
  a.open(ep.protocol(), ec);
  // reuse_address lets a restarted server bind a port that still has connections in TIME_WAIT.
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::failf("listen on {}:{}: {}", opts.host, opts.port, ec.message());
  // With port 0 the system picks a port, and the real one is read back here.
  impl->port = a.local_endpoint().port();
  Impl* raw = impl.get();
  // The raw pointer stays valid because the Impl object does not move when the unique_ptr is
  // handed to Server.
  impl->acceptThread = std::thread([raw] { raw->acceptLoop(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::stop() { impl_->stop(); }
uint16_t Server::port() const { return impl_->port; }

std::string Server::baseURL() const {
  std::string host = impl_->opts.host;
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return fmt::format("{}://{}:{}", impl_->tls ? "https" : "http", host, impl_->port);
}

const std::string& Server::token() const { return impl_->token; }
bool Server::tokenMadeUp() const { return impl_->madeUp; }
const std::string& Server::certificatePEM() const { return impl_->certPEM; }
State& Server::state() { return *impl_->state; }
Script& Server::script() { return impl_->script; }

}  // namespace tess::localplatform
