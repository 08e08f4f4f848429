// HTTP over libcurl. Every client shares one process-wide transport (connections,
// DNS answers and TLS sessions are reused across clients); clients differ only in
// their time limit, redirect policy and dialling. A request is bound to a Context:
// each transfer runs on its own multi handle, polled together with the context's
// descriptor, so cancelling ends the transfer at once even against a silent server.
//
// send() returns as soon as the answer's status and headers are in; the body is then
// pulled by read(), readLine() (newline-delimited streams) or readAll(), each of which
// keeps driving the transfer. Requests without a complete answer fail with a
// TransportFailure payload. Every request goes through the proxy that proxyFor()
// names and carries the program's User-Agent unless the caller set one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/body.h"
#include "net/transport_failure.h"

namespace tess::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// First value of a header, names compared without regard to case.
std::optional<std::string> headerValue(const Headers& h, std::string_view name);
// Replaces every value of the header with one.
void setHeader(Headers& h, std::string_view name, std::string value);
// Refuses a header whose name or value holds a line break or NUL: sent as is, it
// would end the header early and start one of someone else's choosing. The message
// names the header, never its value (which may be a secret).
base::Result<void> checkHeaders(const Headers& h);

struct Request {
  base::Context ctx = base::Context::background();
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::shared_ptr<Body> body;  // none: no body
  // Called on the transfer's thread with the body bytes handed over so far.
  std::function<void(int64_t sent)> onSent;
};

class Response {
public:
  struct Transfer;
  explicit Response(std::unique_ptr<Transfer> t);
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  int status() const;
  const Headers& headers() const;
  std::optional<std::string> header(std::string_view name) const;
  const std::string& method() const;
  const std::string& url() const;  // as requested

  // Up to n bytes of the body; 0 at its end.
  base::Result<size_t> read(char* buf, size_t n);
  // The next line without its line break; none at the end of the body. A last line
  // without a break is still returned. Lines longer than maxBytes fail.
  base::Result<std::optional<std::string>> readLine(size_t maxBytes = 16 << 20);
  // The body up to limit bytes; the rest, if any, is left unread.
  base::Result<std::string> readAll(size_t limit);
  // Ends the transfer; unread body is dropped. Also done by the destructor.
  void close();

private:
  std::unique_ptr<Transfer> t_;
};

struct ClientOptions {
  base::Duration timeout{0};   // whole exchange, body included; 0: none
  base::Duration connectTimeout{0};  // to have a connection (TLS included); 0: libcurl's
  // No byte received or sent for this long while the caller waits ends the request
  // as timed out; 0: no such limit.
  base::Duration stallTimeout{0};
  bool followRedirects = true; // up to 10, http and https only
  std::string unixSocket;      // dial this socket whatever the URL's host
  std::string caFile;          // trusted roots (PEM); empty: $SSL_CERT_FILE and $SSL_CERT_DIR, else the system's
};

class HttpClient {
public:
  explicit HttpClient(ClientOptions opts = {});

  base::Result<std::unique_ptr<Response>> send(Request req) const;
  const ClientOptions& options() const { return opts_; }

private:
  base::Result<std::unique_ptr<Response>> transfer(Request req) const;
  ClientOptions opts_;
};

}  // namespace tess::net
