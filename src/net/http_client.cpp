/*
 * Sends HTTP requests through libcurl and streams their answers back to the caller. Each request
 * gets its own easy handle inside its own multi handle, and all of them attach to one process-wide
 * share handle that pools connections, DNS answers and TLS sessions. A Transfer holds the
 * request's state: curl's header, write, read, seek and TLS callbacks fill it in, while pump()
 * runs curl_multi_perform and curl_multi_poll until a given condition holds. transfer() configures
 * the handle and pumps until the final status and headers are in, then hands the Transfer to a
 * Response. read(), readLine() and readAll() keep pumping to fill buf and consume it from off.
 * failureError() turns curl's result into a TransportFailure.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/ascii_case.h"
#include "base/os_error.h"
#include "base/text_format.h"
#include "base/trim_space.h"
#include "net/certificate_names.h"
#include "net/proxy_policy.h"
#include "net/request_log.h"
#include "net/trusted_roots.h"
#include "net/url_host.h"
#include "net/user_agent.h"
#include "os/socket_reset.h"

namespace tess::net {

namespace {

// The one transport every client shares. Never destroyed: connections may still be
// in use by detached threads while statics are torn down.
struct SharedTransport {
  // Attached to every easy handle through CURLOPT_SHARE in transfer().
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by the curl_lock_data argument of lock() and
  // unlock(), so DNS, connection and session data lock independently of each other.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  // get() builds this before the first easy handle exists, so curl_global_init runs ahead of every
  // other curl call made here.
  SharedTransport() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &SharedTransport::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &SharedTransport::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  // The access mode (shared or single) is ignored: every lock is exclusive.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedTransport*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedTransport*>(self)->locks[data].unlock();
  }

  // Initialising a function-local static is thread-safe in C++, so concurrent first requests
  // construct the transport only once.
  static SharedTransport& get() {
    static auto* t = new SharedTransport();
    return *t;
  }
};

// The statuses onHeader treats as a redirect curl will follow. 300 and 304 are not among them, so
// those answers become the final headers.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// An absolute form of a redirect's Location, against the URL it answered.
std::string resolveLocation(const std::string& base, const std::string& location) {
  // A location that already has a scheme is used as it is, and so is any location when the base
  // has none.
  if (location.find("://") != std::string::npos) return location;
  auto sep = base.find("://");
  if (sep == std::string::npos) return location;
  if (location.starts_with("//")) return base.substr(0, sep + 1) + location;
  // Searching from sep + 3 skips the "//", so the first '/', '?' or '#' found marks the end of the
  // authority.
  size_t pathStart = base.find_first_of("/?#", sep + 3);
  std::string origin = base.substr(0, pathStart);
  if (location.starts_with("/")) return origin + location;
  // With no path the base counts as "/". Otherwise the path runs up to any query or fragment; when
  // neither exists, find_first_of returns npos and substr clamps the length to the end of the
  // string.
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart, base.find_first_of("?#", pathStart) - pathStart);
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// Which transfer a TLS context belongs to, so its verification can note what the
// server's certificate names.
int transferIndex() {
  // Allocated once. onTLSContext stores the Transfer pointer on the SSL_CTX under this index, and
  // notePeerNames reads it back.
  static int idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

}  // namespace

// A linear scan in insertion order that returns a copy of the first match.
std::optional<std::string> headerValue(const Headers& h, std::string_view name) {
  for (auto& [k, v] : h)
    if (base::equalFold(k, name)) return v;
  return std::nullopt;
}

void setHeader(Headers& h, std::string_view name, std::string value) {
  // Every existing entry with the name is removed, whatever its case, so the new value goes last
  // and keeps the caller's spelling of the name.
  std::erase_if(h, [&](auto& kv) { return base::equalFold(kv.first, name); });
  h.emplace_back(std::string(name), std::move(value));
}

base::Result<void> checkHeaders(const Headers& h) {
  // The explicit length 3 puts the NUL into the set. Built from the bare literal, the view would
  // stop at the NUL.
  auto breaks = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; };
  for (auto& [k, v] : h)
    if (breaks(k) || breaks(v)) return base::failf("header {} holds a line break \u2014 request not sent", k);
  return {};
}

// State of one request, shared between curl's callbacks, which receive its address as user data,
// and Response. It lives behind a unique_ptr, so that address stays valid after ownership moves
// into the Response.
struct Response::Transfer {
  // parent is the caller's context and ctx adds the client's timeout to it. abortError compares
  // the two to tell whose limit ended.
  base::Context parent;
  base::Context ctx;
  // The client's timeout, used only to word the time-out message.
  base::Duration limit{0};
  bool follow = true;
  std::string method, url;
  std::shared_ptr<Body> body;
  std::function<void(int64_t)> onSent;
  int64_t sent = 0;
  std::optional<base::Error> bodyErr;
  std::optional<ProxyChoice> proxy;
  std::string peerNames;  // what the server's certificate names, once seen
  TrustedRoots roots;

  base::Duration stall{0};
  // Updated by every callback that moves data. pump() measures stalls from it.
  std::chrono::steady_clock::time_point lastActivity{};
  bool stalled = false;
  // Filled in when onHeader sees a redirect that curl follows. failureError uses it when the body
  // cannot be sent again to the new location.
  int redirectStatus = 0;
  std::string redirectFrom, redirectLocation;

  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* hdrs = nullptr;
  // Given to curl as CURLOPT_ERRORBUFFER. An empty first byte means curl left no detail.
  char errbuf[CURL_ERROR_SIZE] = {};

  // The header block being collected. It reaches status and headers only at the blank line that
  // ends a final answer.
  int pendingStatus = 0;
  Headers pending;
  int status = 0;
  Headers headers;
  bool headersDone = false;

  // Body bytes received but not yet read. off is the read position, and compact() drops the
  // consumed prefix.
  std::string buf;
  size_t off = 0;
  // Set when the multi handle reports CURLMSG_DONE, with result holding curl's code for the
  // transfer.
  bool finished = false;
  CURLcode result = CURLE_OK;

  Transfer(base::Context p, base::Context c) : parent(std::move(p)), ctx(std::move(c)) {}

  ~Transfer() { release(); }

  void release() {
    // A transfer its context ended is reset rather than closed: a graceful close would
    // still deliver a request body already in the socket's buffer, and the peer would
    // act on a request the caller gave up.
    if (easy && !finished && ctx.done()) {
      // CURLINFO_ACTIVESOCKET yields a socket only while one is still open.
      curl_socket_t sock = CURL_SOCKET_BAD;
      if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &sock) == CURLE_OK && sock != CURL_SOCKET_BAD) {
        os::resetOnClose(static_cast<std::intptr_t>(sock));
      }
    }
    // Can run twice, from close() and then from the destructor, because each pointer is nulled.
    // The easy handle leaves the multi handle before either is cleaned up, and the header list is
    // freed only after the easy handle that refers to it is gone.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (hdrs) curl_slist_free_all(hdrs);
    easy = nullptr;
    multi = nullptr;
    hdrs = nullptr;
  }

  // Called once per header line of every answer block, including interim 1xx answers and redirects
  // curl follows. Returning any count other than size * n would make curl abort the transfer.
  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->lastActivity = std::chrono::steady_clock::now();
    std::string_view line(data, size * n);
    if (t->headersDone) return size * n;  // trailers
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->pending.clear();
      auto sp = line.find(' ');
      // The status is the three characters after the first space, so "HTTP/1.1 200 OK" gives 200.
      // A line with no space, or no digits there, gives 0.
      t->pendingStatus = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line.empty()) {
      // A blank line ends the block. A 100 Continue is interim and dropped, and the next status
      // line clears pending. A 302 with a Location while following is recorded and collection goes
      // on. Anything else is the final answer.
      bool interim = t->pendingStatus >= 100 && t->pendingStatus < 200;
      bool followed = t->follow && isRedirect(t->pendingStatus) && headerValue(t->pending, "Location");
      if (!interim && !followed) {
        t->status = t->pendingStatus;
        t->headers = std::move(t->pending);
        t->headersDone = true;
      } else if (followed) {
        char* current = nullptr;
        // The effective URL is the one that answered with this redirect, which after an earlier
        // hop is not the requested one.
        curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
        t->redirectStatus = t->pendingStatus;
        t->redirectFrom = current ? current : t->url;
        t->redirectLocation = resolveLocation(t->redirectFrom, *headerValue(t->pending, "Location"));
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Lines without a colon are ignored. The name and value are trimmed of surrounding space.
      t->pending.emplace_back(std::string(base::trimSpace(line.substr(0, colon))),
                              std::string(base::trimSpace(line.substr(colon + 1))));
    }
    return size * n;
  }

  static size_t onWrite(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->lastActivity = std::chrono::steady_clock::now();
    // Body bytes before a blank line was seen: the headers are taken as they stand, with the
    // status from curl's response code.
    if (!t->headersDone) t->markHeadersFromInfo();
    t->buf.append(data, size * n);
    return size * n;
  }

  static size_t onRead(char* dst, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    // Reads under ctx, so an ending context can end a blocking read. A return of 0 tells curl the
    // body is over.
    auto r = t->body->read(t->ctx, dst, size * n);
    if (!r) {
      t->bodyErr = r.error();
      // curl then fails with CURLE_ABORTED_BY_CALLBACK, which failureError maps back to the body's
      // own error.
      return CURL_READFUNC_ABORT;
    }
    t->sent += static_cast<int64_t>(*r);
    t->lastActivity = std::chrono::steady_clock::now();
    // Reports the running total, and only when bytes moved.
    if (t->onSent && *r > 0) t->onSent(t->sent);
    return *r;
  }

  static int onSeek(void* self, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(self);
    // curl seeks only to resend the body, after a redirect or on a new connection. Only a rewind
    // to the start is supported. When the body cannot rewind, curl fails with
    // CURLE_SEND_FAIL_REWIND.
    if (offset != 0 || origin != SEEK_SET || !t->body->rewind()) return CURL_SEEKFUNC_CANTSEEK;
    // Restarts the count that onSent reports.
    t->sent = 0;
    return CURL_SEEKFUNC_OK;
  }

  // Never changes the verdict, since it returns preverified. It only records the names on the leaf
  // certificate (depth 0) so that a name mismatch can be explained.
  static int notePeerNames(int preverified, X509_STORE_CTX* store) {
    if (X509_STORE_CTX_get_error_depth(store) == 0) {
      auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
      auto* t = ssl ? static_cast<Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), transferIndex())) : nullptr;
      if (t) t->peerNames = certificateNames(X509_STORE_CTX_get_current_cert(store));
    }
    return preverified;
  }

  static CURLcode onTLSContext(CURL*, void* sslctx, void* self) {
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    SSL_CTX_set_ex_data(ctx, transferIndex(), self);
    // Keeps the verify mode curl chose and adds only the callback.
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &Transfer::notePeerNames);
    addSystemStore(static_cast<Transfer*>(self)->roots, SSL_CTX_get_cert_store(ctx));
    return CURLE_OK;
  }

  // Used when body bytes arrive before the closing blank line, and by transfer() when the transfer
  // finished without one.
  void markHeadersFromInfo() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    headers = std::move(pending);
    headersDone = true;
  }

  // The failure of a transfer whose context ended.
  base::Error abortError() const {
    TransportFailure f{operationName(method), url, FailureKind::Cancelled, "", ""};
    // When the caller's own context ended, the kind follows its error: a deadline reads as
    // TimedOut, anything else as Cancelled. The parent's cause stays attached, so error.is() finds
    // it.
    if (parent.done()) {
      const base::Error err = *parent.err();
      f.kind = err.sameAs(base::errDeadlineExceeded) ? FailureKind::TimedOut : FailureKind::Cancelled;
      f.cause = err.text();
      return transportError(std::move(f), parent.cause());
    }
    // Otherwise only the client's added timeout can have ended ctx, so the message names that
    // limit.
    f.kind = FailureKind::TimedOut;
    f.cause = fmt::format("{} (time limit of {} exceeded)", base::errDeadlineExceeded.text(),
                          base::formatDuration(limit));
    return transportError(std::move(f), base::errDeadlineExceeded);
  }

  // The record of a failure, naming the URL that failed (the last of a redirect
  // chain) and the proxy it went through.
  TransportFailure failureRecord(FailureKind kind) const {
    TransportFailure f{operationName(method), url, kind, "", ""};
    char* effective = nullptr;
    if (easy && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective && *effective)
      f.url = effective;
    noteProxy(f, proxy);
    // Tells whether the failure came after the answer's headers had arrived.
    f.answerBegun = headersDone;
    return f;
  }

  base::Error stallError() const {
    TransportFailure f = failureRecord(FailureKind::TimedOut);
    f.silence = stall;
    f.cause = fmt::format("no data for {}", base::formatDuration(stall));
    return transportError(std::move(f), base::errDeadlineExceeded);
  }

  base::Error failureError() const {
    // The order matters. A stall is set only by pump() giving up, and an ended context explains
    // any curl result that follows from it. Both have to win over the code curl reports.
    if (stalled) return stallError();
    if (ctx.done()) return abortError();
    // Only a body read that failed on its own returns its error unchanged, with no
    // TransportFailure.
    if (result == CURLE_ABORTED_BY_CALLBACK && bodyErr) return *bodyErr;
    TransportFailure f = failureRecord(FailureKind::Other);
    // curl's error buffer is more specific than the generic text for the code. The first letter is
    // lowered to read well after the "Get \"url\": " prefix.
    std::string detail = errbuf[0] ? base::lowerFirst(errbuf) : base::lowerFirst(curl_easy_strerror(result));
    long osErr = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErr);
    long connectCode = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    // The CONNECT code is nonzero only when a tunnel through the proxy was attempted. A non-2xx
    // code means the proxy refused it.
    if (proxy && connectCode != 0 && (connectCode < 200 || connectCode > 299))
      return proxyRejectedError(std::move(f), static_cast<int>(connectCode));
    // The body had to be sent again to the new location and could not be rewound, so the failure
    // names the URL that redirected and where it pointed.
    if (result == CURLE_SEND_FAIL_REWIND && redirectStatus != 0) {
      f.kind = FailureKind::RedirectedBody;
      f.url = redirectFrom;
      f.status = redirectStatus;
      f.location = redirectLocation;
      f.cause = fmt::format("redirected to {} (HTTP {}), and the body cannot be sent again",
                            base::quote(redirectLocation), redirectStatus);
      return transportError(std::move(f));
    }
    switch (result) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        f.kind = FailureKind::NameNotResolved;
        f.cause = detail;
        break;
      case CURLE_COULDNT_CONNECT:
        // Other errno values leave the kind as Other, though the cause still carries the errno
        // text.
        if (osErr == ECONNREFUSED) {
          f.kind = FailureKind::Refused;
        } else if (osErr == EHOSTUNREACH || osErr == ENETUNREACH) {
          f.kind = FailureKind::Unreachable;
        } else if (osErr == ETIMEDOUT) {
          f.kind = FailureKind::TimedOut;
        }
        f.cause = osErr ? "connect: " + base::errnoText(static_cast<int>(osErr)) : detail;
        break;
      case CURLE_OPERATION_TIMEDOUT:
        f.kind = FailureKind::TimedOut;
        f.cause = detail;
        break;
      case CURLE_PEER_FAILED_VERIFICATION: {
        f.kind = FailureKind::Certificate;
        long verify = 0;
        curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
        // A chain that verified, or a mismatch OpenSSL reports, fails on the name.
        // curl checks the name itself after OpenSSL and says so only in its text.
        bool nameMismatch = verify == X509_V_OK || verify == X509_V_ERR_HOSTNAME_MISMATCH ||
                            verify == X509_V_ERR_IP_ADDRESS_MISMATCH ||
                            detail.find("target host name") != std::string::npos;
        if (nameMismatch)
          f.verifyReason = hostMismatchReason(peerNames, urlHost(f.url));
        else
          f.verifyReason = X509_verify_cert_error_string(verify);
        f.cause = "tls: " + f.verifyReason;
        break;
      }
      case CURLE_SSL_CONNECT_ERROR:
        // Whether the peer spoke plain HTTP is judged from curl's text.
        f.kind = looksLikePlainHTTP(detail) ? FailureKind::NotTLS : FailureKind::Other;
        f.cause = detail;
        break;
      case CURLE_GOT_NOTHING:
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_PARTIAL_FILE:
        f.kind = FailureKind::ConnectionClosed;
        f.cause = detail;
        break;
      case CURLE_SEND_FAIL_REWIND:
        // The connection closed before an answer (a reused one that was already
        // gone, or one dropped mid-upload) and curl could not send a streamed body
        // again on a new one.
        f.kind = FailureKind::ConnectionClosed;
        // curl's own text is kept unless it begins with "seek callback", in which case the fixed
        // wording replaces it.
        f.cause = errbuf[0] && !detail.starts_with("seek callback")
                      ? detail
                      : "the connection closed before an answer, and the body cannot be sent again";
        break;
      default:
        f.cause = detail;
    }
    return transportError(std::move(f));
  }

  // Drives the transfer until ready() holds or it finishes. Fails only when the
  // context ends first.
  template <class Ready>
  base::Result<void> pump(Ready ready) {
    // Time spent by the caller between reads is not the server's silence.
    auto entered = std::chrono::steady_clock::now();
    // An ending context interrupts the wait in curl_multi_poll at once.
    auto wake = ctx.onDone([m = multi] { curl_multi_wakeup(m); });
    while (!ready()) {
      if (finished) return {};
      if (ctx.done()) return base::fail(abortError());
      // Caps each poll at one second, so the checks above run again even with no wakeup.
      int waitMs = 1000;
      if (stall.count() > 0) {
        auto now = std::chrono::steady_clock::now();
        // Silence counts from the later of the last byte and this call. With a 30 s limit and a
        // last byte 10 s before the read began, the clock starts at the read.
        auto quietSince = std::max(lastActivity, entered);
        if (now - quietSince >= stall) {
          stalled = true;
          return base::fail(stallError());
        }
        // The extra millisecond wakes the poll just after the limit instead of just before it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(quietSince + stall - now).count() + 1;
        waitMs = static_cast<int>(std::min<int64_t>(waitMs, left));
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      // Drains every message, since one perform can finish the transfer.
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE) {
          finished = true;
          result = m->data.result;
        }
      }
      // Skips the poll when there is something new to act on.
      if (finished || ready()) continue;
      // curl_multi_wakeup from the context's callback ends this wait early.
      curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    return {};
  }

  void compact() {
    // Everything read: clear the buffer.
    if (off == buf.size()) {
      buf.clear();
      off = 0;
    } else if (off > (64 << 10) && off > buf.size() / 2) {
      buf.erase(0, off);
      off = 0;
    }
  }
};

Response::Response(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
Response::~Response() = default;

int Response::status() const { return t_->status; }
const Headers& Response::headers() const { return t_->headers; }
std::optional<std::string> Response::header(std::string_view name) const { return headerValue(t_->headers, name); }
const std::string& Response::method() const { return t_->method; }
const std::string& Response::url() const { return t_->url; }

base::Result<size_t> Response::read(char* dst, size_t n) {
  auto& t = *t_;
  // A zero-length read returns at once and never drives the transfer.
  if (n == 0) return size_t{0};
  // Once close() released the handles, only the buffered bytes remain.
  if (!t.easy && t.off == t.buf.size()) return size_t{0};
  // Pumps until any byte is buffered or the transfer ends.
  TESS_TRY_VOID(t.pump([&] { return t.off < t.buf.size(); }));
  if (t.off < t.buf.size()) {
    size_t k = std::min(n, t.buf.size() - t.off);
    std::memcpy(dst, t.buf.data() + t.off, k);
    t.off += k;
    t.compact();
    return k;
  }
  // Nothing buffered and the transfer failed: the failure surfaces here. A clean end gives 0.
  if (t.result != CURLE_OK) return base::fail(t.failureError());
  return size_t{0};
}

base::Result<std::optional<std::string>> Response::readLine(size_t maxBytes) {
  auto& t = *t_;
  // scan remembers how far the buffer was already searched, so each round looks only at new bytes.
  size_t scan = t.off;
  if (t.easy) {
    TESS_TRY_VOID(t.pump([&] {
      if (t.buf.find('\n', scan) != std::string::npos) return true;
      scan = t.buf.size();
      // A too-long line without a break stops the pump as well. The check below then fails it.
      return t.buf.size() - t.off > maxBytes;
    }));
  }
  size_t nl = t.buf.find('\n', t.off);
  if (nl == std::string::npos) {
    // maxBytes 100 against 5000 unbroken bytes fails here.
    if (t.buf.size() - t.off > maxBytes) return base::failf("line longer than {} bytes", maxBytes);
    if (t.result != CURLE_OK) return base::fail(t.failureError());
    // The body ended with nothing left over.
    if (t.off == t.buf.size()) return std::optional<std::string>{};
    // A last line without a break is taken up to the end of the buffer.
    nl = t.buf.size();
  } else if (nl - t.off > maxBytes) {
    return base::failf("line longer than {} bytes", maxBytes);
  }
  std::string line = t.buf.substr(t.off, nl - t.off);
  // Strips the CR, so "{\"b\":2}\r\n" comes out as {"b":2}.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The min covers a last line with no break, where nl equals the buffer size.
  t.off = std::min(nl + 1, t.buf.size());
  t.compact();
  return std::optional<std::string>(std::move(line));
}

base::Result<std::string> Response::readAll(size_t limit) {
  std::string out;
  char chunk[16 << 10];
  // Each read asks for at most what remains of the limit, so out never exceeds it. Bytes already
  // gathered are dropped if a read fails.
  while (out.size() < limit) {
    size_t n = TESS_TRY(read(chunk, std::min(sizeof chunk, limit - out.size())));
    if (n == 0) break;
    out.append(chunk, n);
  }
  return out;
}

void Response::close() { t_->release(); }

HttpClient::HttpClient(ClientOptions opts) : opts_(std::move(opts)) {}

base::Result<std::unique_ptr<Response>> HttpClient::send(Request req) const {
  if (!requestLogOn()) return transfer(std::move(req));
  auto started = std::chrono::steady_clock::now();
  // Copied before req moves into transfer(), for the log entry.
  std::string method = req.method, url = req.url;
  Headers headers = req.headers;
  auto r = transfer(std::move(req));
  std::string failure;
  if (!r) {
    const auto* f = r.error().find<TransportFailure>();
    // A transport failure logs its cause alone, without the "Get \"url\": " prefix.
    failure = f ? f->cause : r.error().text();
  }
  logRequest(method, url, headers, r ? (*r)->status() : 0, failure, std::chrono::steady_clock::now() - started);
  return r;
}

base::Result<std::unique_ptr<Response>> HttpClient::transfer(Request req) const {
  // Runs first, so a refused header stops the request before any handle exists.
  TESS_TRY_VOID(checkHeaders(req.headers));
  auto& shared = SharedTransport::get();
  // parent (req.ctx) and the derived ctx go into the Transfer separately, for abortError.
  base::Context ctx = opts_.timeout.count() > 0 ? req.ctx.withTimeout(opts_.timeout) : req.ctx;
  auto t = std::make_unique<Response::Transfer>(req.ctx, ctx);
  t->limit = opts_.timeout;
  t->follow = opts_.followRedirects;
  t->method = req.method;
  t->url = req.url;
  t->body = req.body;
  t->onSent = std::move(req.onSent);

  t->easy = curl_easy_init();
  t->multi = curl_multi_init();
  // Whichever handle was created is released when t goes out of scope.
  if (!t->easy || !t->multi) return base::failf("{} {}: out of memory", operationName(req.method), base::quote(req.url));
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, shared.share);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  // Keeps libcurl from using signals, which a multi-threaded caller cannot share.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Restricts the first request and every redirect to http and https.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, opts_.followRedirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // A proxy's CONNECT answer never reaches onHeader, so the first block it sees is from the server
  // itself.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Response::Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Response::Transfer::onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (!opts_.unixSocket.empty()) {
    curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, opts_.unixSocket.c_str());
    // The empty proxy turns proxying off for the socket.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  } else {
    // The one policy of every connection; "" keeps curl from reading the
    // environment its own way (it ignores HTTP_PROXY, for one).
    t->proxy = proxyFor(req.url);
    curl_easy_setopt(e, CURLOPT_PROXY, t->proxy ? t->proxy->url.c_str() : "");
  }
  t->roots = trustedRoots(opts_.caFile);
  const auto& roots = t->roots;
  if (!roots.file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, roots.file.c_str());
  if (!roots.dir.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, roots.dir.c_str());
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Response::Transfer::onTLSContext);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
  if (opts_.connectTimeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(opts_.connectTimeout).count()));
  t->stall = opts_.stallTimeout;
  // Also sent on a proxy's tunnel request; a caller's own header wins.
  std::string agent = userAgent();
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());

  bool hasBody = req.body != nullptr;
  if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (hasBody) {
    // A body is sent through curl's POST upload with its size declared. Other methods, such as
    // PATCH, keep that upload and replace only the verb.
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Response::Transfer::onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, t.get());
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Response::Transfer::onSeek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, t.get());
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
  } else if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  for (auto& [k, v] : req.headers) {
    // curl sends "Name;" as a header with an empty value, whereas "Name:" would remove the header.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    t->hdrs = curl_slist_append(t->hdrs, line.c_str());
  }

  // curl would otherwise label a POST body as a form and hold a large one back for
  // a "100 Continue" that many servers never send.
  if (hasBody && !headerValue(req.headers, "Content-Type")) t->hdrs = curl_slist_append(t->hdrs, "Content-Type:");
  t->hdrs = curl_slist_append(t->hdrs, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->hdrs);

  // Nothing goes over the network until pump() runs.
  curl_multi_add_handle(t->multi, e);
  auto& tr = *t;
  // Fails only when a context ended first. A finished transfer returns normally.
  TESS_TRY_VOID(tr.pump([&] { return tr.headersDone; }));
  // The transfer ended without final headers: a failure is reported, and otherwise the status
  // comes from curl.
  if (!tr.headersDone) {
    if (tr.result != CURLE_OK) return base::fail(tr.failureError());
    tr.markHeadersFromInfo();
  }
  return std::make_unique<Response>(std::move(t));
}

}  // namespace tess::net
