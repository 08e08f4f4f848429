/*
 * Implements Client. It checks and builds authenticated requests and sends ordinary ones through
 * the transport limited to 300 seconds. Each answer is read up to maxBodyBytes, any contract
 * version the platform announces is recorded, and then either the 2xx body is returned or the
 * status becomes an APIError. The decoding templates in client_decode.h call exchange for the body
 * and decode to parse it, naming the request's path in any decode failure. The constructor builds
 * four transports once, and they differ only in their time limits; this file sends through hc_
 * alone.
 */
#include "tessclient/client/client.h"

#include <chrono>

#include "base/ascii_case.h"
#include "base/text_format.h"
#include "json/json_field.h"

namespace tess::client {

namespace {

// The overall timeout of hc_: each ordinary request has five minutes in all.
constexpr auto ordinaryLimit = std::chrono::minutes(5);

// Accepts only the HTTP token characters (letters, digits and the listed symbols). An empty method
// fails, and so does "BAD METHOD", at its space.
bool validMethod(std::string_view m) {
  if (m.empty()) return false;
  for (unsigned char c : m)
    if (!std::isalnum(c) && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  return true;
}

// The checks a request needs before it is worth sending: a scheme we speak and a host.
base::Result<void> checkURL(const std::string& url) {
  // Without "://" the URL has no scheme. For example, "localhost:8787/cli/me" fails here with
  // "missing protocol scheme".
  auto sep = url.find("://");
  if (sep == std::string::npos) return base::failf("parse {}: missing protocol scheme", base::quote(url));
  std::string scheme = base::lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https")
    return base::failf("parse {}: unsupported protocol scheme {}", base::quote(url), base::quote(scheme));
  size_t hostStart = sep + 3;
  size_t hostEnd = url.find_first_of("/?#", hostStart);
  if (hostEnd == hostStart || hostStart >= url.size()) return base::failf("parse {}: no host", base::quote(url));
  // The whole URL is scanned, path included, so a path such as "/a b" fails on its space before
  // anything is sent.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f || c == ' ')
      return base::failf("parse {}: invalid character in URL", base::quote(url));
  return {};
}

}  // namespace

Client::Client(std::string endpoint, std::string token, base::Duration silenceLimit,
               base::Duration streamSilenceLimit)
    : token_(std::move(token)),
      hc_(net::ClientOptions{.timeout = ordinaryLimit}),
      streaming_(net::ClientOptions{}),
      pinged_(net::ClientOptions{.stallTimeout = streamSilenceLimit}),
      quiet_(net::ClientOptions{.stallTimeout = silenceLimit}),
      contractVersion_(std::make_shared<std::atomic<std::shared_ptr<const std::string>>>()) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  base_ = std::move(endpoint);
}

// The method and URL are validated before the request exists, so a malformed request fails without
// reaching the transport.
base::Result<net::Request> Client::request(const base::Context& ctx, std::string_view method, std::string url,
                                           std::shared_ptr<net::Body> body) const {
  if (!validMethod(method)) return base::failf("net/http: invalid method {}", base::quote(method));
  TESS_TRY_VOID(checkURL(url));
  net::Request r;
  r.ctx = ctx;
  r.method = std::string(method);
  r.url = std::move(url);
  r.body = std::move(body);
  net::setHeader(r.headers, "Authorization", "Bearer " + token_);
  net::setHeader(r.headers, "Accept", "application/json");
  return r;
}

base::Result<net::Request> Client::newRequest(const base::Context& ctx, std::string_view method,
                                              std::string_view path, std::shared_ptr<net::Body> body) const {
  return request(ctx, method, base_ + std::string(path), std::move(body));
}

base::Result<net::Request> Client::jsonRequest(const base::Context& ctx, const std::string& url,
                                               const std::map<std::string, std::string>& body) const {
  json::Json j = json::Json::object();
  for (auto& [k, v] : body) j[k] = v;
  // body is a std::map, so keys are written in sorted order and every value is a JSON string.
  auto req = TESS_TRY(request(ctx, "POST", url, net::stringBody(j.dump())));
  net::setHeader(req.headers, "Content-Type", "application/json");
  return req;
}

base::Result<void> Client::postJSON(const base::Context& ctx, const std::string& url,
                                    const std::map<std::string, std::string>& body) const {
  // The answer's body is read and then dropped; only its status matters to the caller.
  return send(TESS_TRY(jsonRequest(ctx, url, body)));
}

base::Result<void> Client::send(net::Request req) const {
  TESS_TRY_VOID(exchange(std::move(req)));
  return {};
}

// Authorization and Accept are set again here, so a request built by other means and handed to
// send still carries them.
base::Result<std::string> Client::exchange(net::Request req) const {
  net::setHeader(req.headers, "Authorization", "Bearer " + token_);
  net::setHeader(req.headers, "Accept", "application/json");
  std::string url = req.url;
  auto res = TESS_TRY(hc_.send(std::move(req)));

  // The version is recorded from any answer, failed statuses included. An empty or missing header
  // leaves the previous value in place instead of clearing it.
  if (auto v = res->header("X-Tess-Contract-Version"); v && !v->empty())
    contractVersion_->store(std::make_shared<const std::string>(std::move(*v)));

  std::string body;
  std::optional<base::Error> readErr;
  char chunk[16 << 10];
  // Each read asks for no more than the room left, so the body never exceeds maxBodyBytes.
  // Anything beyond that is left unread.
  while (body.size() < maxBodyBytes) {
    auto n = res->read(chunk, std::min(sizeof chunk, maxBodyBytes - body.size()));
    if (!n) {
      readErr = n.error();
      break;
    }
    if (*n == 0) break;
    body.append(chunk, *n);
  }
  int status = res->status();
  if (status >= 200 && status <= 299) {
    // A success whose body was cut short (a dropped connection, a cancel) is not a
    // success: decoding half a record would only hide what happened.
    if (readErr) return base::fail(*readErr);
    return body;
  }
  // For a failed status what arrived is enough to word the failure.
  APIError e = apiErrorFrom(status, body, url);
  auto wait = res->header("Retry-After");
  e.retryAfter = parseRetryAfter(wait ? std::optional<std::string_view>(*wait) : std::nullopt);
  return base::fail(e.asError());
}

base::Result<void> Client::decode(const std::string& body, const std::string& path,
                                  const std::function<void(const json::Json&)>& into) {
  // The error text names the request's path: "decode /cli/me response: …".
  if (auto r = json::decode(body, into); !r) return base::failf("decode {} response: {}", path, r.error().text());
  return {};
}

std::string Client::pathOf(const std::string& url) {
  auto sep = url.find("://");
  size_t start = url.find('/', sep == std::string::npos ? 0 : sep + 3);
  if (start == std::string::npos) return "/";
  size_t end = url.find_first_of("?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The atomic load returns either null or a complete string, so a reader never sees a half-written
// value; null reads as empty.
std::string Client::contractVersion() const {
  auto v = contractVersion_->load();
  return v ? *v : std::string();
}

}  // namespace tess::client
