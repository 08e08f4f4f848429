#include "net/websocket.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "base/ascii_case.h"
#include "base/base64.h"
#include "base/text_format.h"
#include "net/certificate_names.h"
#include "net/proxy_policy.h"
#include "net/request_log.h"
#include "net/trusted_roots.h"
#include "net/user_agent.h"

namespace tess::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

struct Target {
  bool secure = false;
  std::string host;  // without brackets
  std::string port;
  std::string hostHeader;
  std::string path;  // path and query
};

base::Result<Target> parseTarget(const std::string& url) {
  auto sep = url.find("://");
  if (sep == std::string::npos) return base::failf("parse {}: missing protocol scheme", base::quote(url));
  std::string scheme = base::lower(url.substr(0, sep));
  Target t;
  if (scheme == "https" || scheme == "wss") {
    t.secure = true;
  } else if (scheme != "http" && scheme != "ws") {
    return base::failf("parse {}: unsupported protocol scheme {}", base::quote(url), base::quote(scheme));
  }
  size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty()) return base::failf("parse {}: no host", base::quote(url));
  std::string portText;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return base::failf("parse {}: missing ']' in host", base::quote(url));
    t.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') portText = authority.substr(close + 2);
  } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
    t.host = authority.substr(0, colon);
    portText = authority.substr(colon + 1);
  } else {
    t.host = authority;
  }
  if (t.host.empty()) return base::failf("parse {}: no host", base::quote(url));
  t.port = portText.empty() ? (t.secure ? "443" : "80") : portText;
  t.hostHeader = authority;
  t.path = end == std::string::npos ? "/" : url.substr(end);
  if (auto hash = t.path.find('#'); hash != std::string::npos) t.path.resize(hash);
  if (t.path.empty() || t.path.front() != '/') t.path.insert(0, "/");
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f || c == ' ') return base::failf("parse {}: invalid character in URL", base::quote(url));
  return t;
}

// How long an interrupted session may take to say goodbye before its socket goes.
constexpr auto kCloseOnCancelBound = std::chrono::seconds(2);

FailureKind kindOf(const beast::error_code& ec) {
  namespace err = asio::error;
  if (ec == err::connection_refused) return FailureKind::Refused;
  if (ec == err::host_not_found || ec == err::host_not_found_try_again || ec == err::no_data)
    return FailureKind::NameNotResolved;
  if (ec == err::host_unreachable || ec == err::network_unreachable) return FailureKind::Unreachable;
  if (ec == err::timed_out || ec == beast::error::timeout) return FailureKind::TimedOut;
  if (ec == err::connection_reset || ec == err::eof || ec == http::error::end_of_stream ||
      ec == http::error::partial_message || ec == ssl::error::stream_truncated || ec == err::broken_pipe)
    return FailureKind::ConnectionClosed;
  return FailureKind::Other;
}

}  // namespace

// Named, not anonymous: WebSocket::Impl holds one.
namespace websocket_transport {
// Plain TCP or TLS behind one stream type, so that the WebSocket layer above it is
// compiled once rather than once per transport: that layer is most of what this
// file costs to build.
class Transport {
public:
  using executor_type = asio::any_io_executor;

  Transport(asio::io_context& ioc, ssl::context* tls) {
    if (tls)
      secure.emplace(ioc, *tls);
    else
      plain.emplace(ioc);
  }

  beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }
  executor_type get_executor() { return lowest().get_executor(); }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if (secure)
      secure->async_read_some(buffers, std::forward<Handler>(handler));
    else
      plain->async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (secure)
      secure->async_write_some(buffers, std::forward<Handler>(handler));
    else
      plain->async_write_some(buffers, std::forward<Handler>(handler));
  }

  template <class Handler>
  friend void async_teardown(beast::role_type role, Transport& t, Handler&& handler) {
    using websocket::async_teardown;
    if (t.secure)
      async_teardown(role, *t.secure, std::forward<Handler>(handler));
    else
      async_teardown(role, *t.plain, std::forward<Handler>(handler));
  }

  // What the WebSocket layer's own timeouts close.
  friend void beast_close_socket(Transport& t) { beast::close_socket(t.lowest()); }

  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
};

}  // namespace websocket_transport

using websocket_transport::Transport;

struct WebSocket::Impl {
  std::string url;
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  ssl::context tls{ssl::context::tls_client};
  std::optional<websocket::stream<Transport>> ws;
  beast::flat_buffer readBuf;
  size_t readLimit = 0;
  std::thread io;
  bool closed = false;  // close() was called, or the connection was given up
  std::optional<ProxyChoice> proxy;
  std::string peerNames;  // what the server's certificate names, once seen

  // On the I/O thread: the closing handshake, once, bounded by closeTimer.
  bool closing = false;
  asio::steady_timer closeTimer{ioc};
  beast::error_code closeResult;
  std::promise<void> closeDone;
  std::shared_future<void> closeFinished = closeDone.get_future().share();

  Impl() {
    io = std::thread([this] { ioc.run(); });
  }

  ~Impl() {
    asio::post(ioc, [this] { shutdownSocket(); });
    work.reset();
    ioc.stop();
    if (io.joinable()) io.join();
  }

  Transport& transport() { return ws->next_layer(); }

  // On the I/O thread: sends the close frame (after any write in progress) and
  // waits for the peer's answer, at most `bound`; the socket goes in any case.
  // Pending reads end when it does.
  void closeGracefully(websocket::close_reason why, std::chrono::steady_clock::duration bound) {
    if (closing) return;
    closing = true;
    closeTimer.expires_after(bound);
    closeTimer.async_wait([this](beast::error_code ec) {
      if (!ec) shutdownSocket();
    });
    ws->async_close(why, [this](beast::error_code ec) {
      closeResult = ec;
      closeTimer.cancel();
      shutdownSocket();
      closeDone.set_value();
    });
  }
  tcp::socket& socket() { return transport().lowest().socket(); }

  // What cancelling a read or write of an open connection does: the session says
  // goodbye (close 1000) within a short bound rather than vanishing.
  std::function<void()> closeOnCancel() {
    return [this] { closeGracefully(websocket::close_code::normal, kCloseOnCancelBound); };
  }

  // On the I/O thread: aborts every pending operation.
  void shutdownSocket() {
    if (!ws) return;  // certificates failed to load before there was a stream
    beast::error_code ignored;
    socket().cancel(ignored);
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
  }

  // Starts an operation on the I/O thread and waits for it; ctx ending aborts it.
  // `start` receives the completion to call with the operation's error code.
  // `abort` replaces the socket shutdown for operations the socket cannot end.
  template <class Start>
  beast::error_code run(const base::Context& ctx, Start start, std::function<void()> abort = {}) {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto result = done->get_future();
    asio::post(ioc, [start = std::move(start), done]() mutable {
      start([done](beast::error_code ec) { done->set_value(ec); });
    });
    auto reg = ctx.onDone([this, abort] {
      asio::post(ioc, [this, abort] {
        if (abort)
          abort();
        else
          shutdownSocket();
      });
    });
    return result.get();
  }

  TransportFailure record(FailureKind kind, std::string cause) const {
    TransportFailure f{"Get", url, kind, std::move(cause), ""};
    noteProxy(f, proxy);
    return f;
  }

  base::Error failure(const base::Context& ctx, const beast::error_code& ec, const std::string& host = "") {
    if (ctx.done()) {
      TransportFailure f = record(FailureKind::Cancelled, ctx.err()->text());
      if (ctx.err()->sameAs(base::errDeadlineExceeded)) f.kind = FailureKind::TimedOut;
      return transportError(std::move(f), ctx.cause());
    }
    TransportFailure f = record(kindOf(ec), base::lowerFirst(ec.message()));
    if (transport().secure && ec.category() == asio::error::get_ssl_category()) {
      long verify = SSL_get_verify_result(transport().secure->native_handle());
      if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        f.kind = FailureKind::Certificate;
        f.verifyReason = hostMismatchReason(peerNames, host);
        f.cause = "tls: " + f.verifyReason;
      } else if (verify != X509_V_OK) {
        f.kind = FailureKind::Certificate;
        f.verifyReason = X509_verify_cert_error_string(verify);
        f.cause = "tls: " + f.verifyReason;
      } else if (looksLikePlainHTTP(f.cause)) {
        f.kind = FailureKind::NotTLS;
      }
    }
    if (f.kind == FailureKind::Refused || f.kind == FailureKind::Unreachable) f.cause = "dial tcp: " + f.cause;
    return transportError(std::move(f));
  }
};

namespace {

// Asks the proxy for a tunnel to the target (CONNECT), with the credentials its
// URL holds.
base::Result<void> tunnel(const base::Context& ctx, WebSocket::Impl& s, const Target& t) {
  std::string authority = (t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host) + ":" + t.port;
  http::request<http::empty_body> req{http::verb::connect, authority, 11};
  req.set(http::field::host, authority);
  req.set(http::field::user_agent, userAgent());
  if (!s.proxy->username.empty() || !s.proxy->password.empty())
    req.set(http::field::proxy_authorization, "Basic " + base::base64Encode(s.proxy->username + ":" + s.proxy->password));
  auto ec = s.run(ctx, [&](auto done) {
    http::async_write(s.transport().lowest(), req, [done](beast::error_code e, size_t) { done(e); });
  });
  if (ec) return base::fail(s.failure(ctx, ec));
  beast::flat_buffer buf;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // an answer to CONNECT has no body
  ec = s.run(ctx, [&](auto done) {
    http::async_read(s.transport().lowest(), buf, parser, [done](beast::error_code e, size_t) { done(e); });
  });
  if (ec) return base::fail(s.failure(ctx, ec));
  int status = static_cast<int>(parser.get().result_int());
  if (status < 200 || status > 299)
    return base::fail(proxyRejectedError(s.record(FailureKind::ProxyRejected, ""), status));
  return {};
}

}  // namespace

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() = default;

base::Result<std::unique_ptr<WebSocket>> WebSocket::dial(const base::Context& ctx, const std::string& url,
                                                       const Headers& headers, WebSocketOptions opts) {
  if (!requestLogOn()) return connect(ctx, url, headers, std::move(opts));
  auto started = std::chrono::steady_clock::now();
  auto r = connect(ctx, url, headers, std::move(opts));
  int status = r ? 101 : 0;
  std::string failure;
  if (!r) {
    if (const auto* refusal = r.error().find<HandshakeRefusal>()) status = refusal->status;
    const auto* f = r.error().find<TransportFailure>();
    failure = f ? f->cause : r.error().text();
  }
  logRequest("GET", url, headers, status, failure, std::chrono::steady_clock::now() - started);
  return r;
}

base::Result<std::unique_ptr<WebSocket>> WebSocket::connect(const base::Context& ctx, const std::string& url,
                                                         const Headers& headers, WebSocketOptions opts) {
  TESS_TRY_VOID(checkHeaders(headers));
  Target t = TESS_TRY(parseTarget(url));
  auto impl = std::make_unique<Impl>();
  impl->readLimit = opts.readLimit;
  Impl& s = *impl;
  s.url = url;
  s.proxy = proxyFor(url);
  if (s.proxy && s.proxy->scheme != "http")
    return base::fail(transportError(s.record(FailureKind::Other,
                                              fmt::format("proxy {}: tess opens sessions only through http:// proxies",
                                                          s.proxy->display()))));
  if (t.secure) {
    auto roots = trustedRoots(opts.caFile);
    beast::error_code ec;
    if (roots.file.empty())
      s.tls.set_default_verify_paths(ec);
    else
      s.tls.load_verify_file(roots.file, ec);
    if (!ec && !roots.dir.empty()) s.tls.add_verify_path(roots.dir, ec);
    if (!ec) addSystemStore(roots, SSL_CTX_get_cert_store(s.tls.native_handle()));
    if (ec)
      return base::failf("load trusted certificates{}: {}", roots.file.empty() ? "" : " from " + roots.file,
                         ec.message());
    s.tls.set_verify_mode(ssl::verify_peer);
    s.ws.emplace(s.ioc, &s.tls);
    auto& layer = *s.transport().secure;
    // OpenSSL checks the name, so a mismatch is reported as one; the callback only
    // notes what the certificate names for the message.
    layer.set_verify_callback([&s](bool preverified, ssl::verify_context& vc) {
      if (X509_STORE_CTX_get_error_depth(vc.native_handle()) == 0)
        s.peerNames = certificateNames(X509_STORE_CTX_get_current_cert(vc.native_handle()));
      return preverified;
    });
    beast::error_code addrErr;
    asio::ip::make_address(t.host, addrErr);
    X509_VERIFY_PARAM* param = SSL_get0_param(layer.native_handle());
    if (addrErr) {
      // Name indication only for names; an address is sent without it.
      SSL_set_tlsext_host_name(layer.native_handle(), t.host.c_str());
      X509_VERIFY_PARAM_set1_host(param, t.host.c_str(), 0);
    } else {
      X509_VERIFY_PARAM_set1_ip_asc(param, t.host.c_str());
    }
  } else {
    s.ws.emplace(s.ioc, nullptr);
  }

  const std::string& dialHost = s.proxy ? s.proxy->host : t.host;
  const std::string& dialPort = s.proxy ? s.proxy->port : t.port;
  tcp::resolver resolver(s.ioc);
  tcp::resolver::results_type endpoints;
  auto ec = s.run(
      ctx,
      [&](auto done) {
        resolver.async_resolve(dialHost, dialPort, [&, done](beast::error_code e, tcp::resolver::results_type r) {
          endpoints = std::move(r);
          done(e);
        });
      },
      [&resolver] { resolver.cancel(); });
  if (ec) return base::fail(s.failure(ctx, ec));

  ec = s.run(ctx, [&](auto done) {
    s.transport().lowest().async_connect(endpoints, [done](beast::error_code e, const tcp::endpoint&) { done(e); });
  });
  if (ec) return base::fail(s.failure(ctx, ec));
  beast::error_code ignored;
  s.socket().set_option(tcp::no_delay(true), ignored);
  s.socket().set_option(asio::socket_base::keep_alive(true), ignored);

  if (s.proxy) TESS_TRY_VOID(tunnel(ctx, s, t));

  if (s.transport().secure) {
    ec = s.run(ctx, [&](auto done) { s.transport().secure->async_handshake(ssl::stream_base::client, done); });
    if (ec) return base::fail(s.failure(ctx, ec, t.host));
  }

  websocket::response_type res;
  ec = s.run(ctx, [&](auto done) {
    auto& ws = *s.ws;
    // The close handshake later is bounded by the handshake timeout; no idle limit.
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    ws.set_option(websocket::stream_base::decorator([&headers](websocket::request_type& req) {
      req.set(http::field::user_agent, userAgent());
      for (auto& [k, v] : headers) req.set(k, v);
    }));
    // The limit is enforced while reading: Beast's own check answers a too
    // large message with a close handshake whose teardown error can hide it.
    ws.read_message_max(0);
    ws.binary(true);
    ws.async_handshake(res, t.hostHeader, t.path, done);
  });
  if (ec) {
    if (!ctx.done() && res.result_int() != 0 && res.result_int() != 101) {
      HandshakeRefusal r;
      r.status = static_cast<int>(res.result_int());
      for (auto& f : res) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.body = res.body();
      int status = r.status;
      return base::fail(base::Error::withPayload(
          std::move(r), fmt::format("Get {}: the server refused the WebSocket upgrade with HTTP {}", base::quote(url),
                                    status)));
    }
    return base::fail(s.failure(ctx, ec));
  }
  return std::unique_ptr<WebSocket>(new WebSocket(std::move(impl)));
}

base::Result<WebSocketMessage> WebSocket::read(const base::Context& ctx) {
  Impl& s = *impl_;
  WebSocketMessage msg;
  s.readBuf.clear();
  beast::error_code ec;
  bool whole = false;
  while (!whole) {
    ec = s.run(
        ctx,
        [&](auto done) {
          s.ws->async_read_some(s.readBuf, 64 * 1024, [&, done](beast::error_code e, size_t) {
            if (!e) {
              msg.binary = s.ws->got_binary();
              whole = s.ws->is_message_done();
            }
            done(e);
          });
        },
        s.closeOnCancel());
    if (ec) break;
    if (s.readLimit != 0 && s.readBuf.size() > s.readLimit) {
      s.closed = true;
      asio::post(s.ioc, [&s] { s.shutdownSocket(); });
      return base::failf("websocket: read limit exceeded: a message is larger than {} bytes", s.readLimit);
    }
  }
  if (ctx.done()) return base::fail(ctx.cause().value_or(*ctx.err()));
  if (ec == websocket::error::closed) {
    auto reason = s.ws->reason();
    std::string text = fmt::format("websocket: close {}", static_cast<int>(reason.code));
    if (!reason.reason.empty()) text += " " + std::string(reason.reason.c_str());
    return base::fail(base::Error(text));
  }
  // Once connected, a failure is the session's, not a platform that cannot be
  // reached: it carries no transport failure record.
  if (ec) return base::failf("websocket: read: {}", base::lowerFirst(ec.message()));
  msg.data = beast::buffers_to_string(s.readBuf.data());
  return msg;
}

base::Result<void> WebSocket::writeBinary(const base::Context& ctx, std::string_view data) {
  Impl& s = *impl_;
  auto ec = s.run(
      ctx,
      [&](auto done) {
        s.ws->async_write(asio::buffer(data.data(), data.size()), [done](beast::error_code e, size_t) { done(e); });
      },
      s.closeOnCancel());
  if (ctx.done()) return base::fail(ctx.cause().value_or(*ctx.err()));
  if (ec) return base::failf("websocket: write: {}", base::lowerFirst(ec.message()));
  return {};
}

base::Result<void> WebSocket::close(int code, std::string_view reason) {
  Impl& s = *impl_;
  if (s.closed) return {};
  s.closed = true;
  websocket::close_reason why(static_cast<websocket::close_code>(code), beast::string_view(reason.data(), reason.size()));
  // An interrupted read or write may have begun the close already; this waits for it.
  asio::post(s.ioc, [&s, why] { s.closeGracefully(why, std::chrono::seconds(5)); });
  s.closeFinished.wait();
  auto ec = s.closeResult;
  // A connection the peer already closed, or one that broke, has nothing to close.
  if (ec && ec != websocket::error::closed && ec != asio::error::operation_aborted && ec != asio::error::eof &&
      ec != beast::errc::not_connected)
    return base::failf("websocket: close: {}", base::lowerFirst(ec.message()));
  return {};
}

}  // namespace tess::net
