/*
 * Runs the two unauthenticated calls of device login: starting an authorization and polling for
 * its token. Both go through doUnauthenticated, which POSTs a JSON body with a process-wide HTTP
 * client of its own. It reads the whole answer and its Retry-After, and returns status, body and
 * wait without judging the status. Each caller then decides what the status means, decodes success
 * bodies with decodeAs, and turns the rest into API errors.
 */
#include "tessclient/client/device_authorization.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "json/json_field.h"
#include "net/body.h"
#include "net/http_client.h"
#include "tessclient/client/answer_check.h"
#include "tessclient/client/api_error.h"

namespace tess::client {

namespace {

// This function-local static is built once on first use and shared by every call. Its requests
// carry only the headers doUnauthenticated sets.
const net::HttpClient& unauthenticatedClient() {
  static const net::HttpClient hc(net::ClientOptions{.timeout = std::chrono::seconds(30)});
  return hc;
}

// Holds the raw status and body as received. retryAfter is the parsed Retry-After value, zero
// unless set.
struct Answer {
  int status;
  std::string body;
  base::Duration retryAfter{0};
};

base::Result<Answer> doUnauthenticated(const base::Context& ctx, std::string endpoint, std::string_view path,
                          const nlohmann::ordered_json& body) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  // The loop above drops every trailing slash, so an endpoint ending in "//" joined with
  // "/cli/auth/token" still gives a single slash.
  net::Request req;
  req.ctx = ctx;
  req.method = "POST";
  req.url = endpoint + std::string(path);
  req.body = net::stringBody(body.dump());
  net::setHeader(req.headers, "Content-Type", "application/json");
  net::setHeader(req.headers, "Accept", "application/json");
  // Only a transport failure returns early here. An HTTP error status comes back inside the Answer
  // for the caller to judge.
  auto res = TESS_TRY(unauthenticatedClient().send(std::move(req)));
  // Read failures are ignored: what arrived is what there is to decode.
  auto text = res->readAll(maxBodyBytes);
  auto wait = res->header("Retry-After");
  Answer a{res->status(), text ? std::move(*text) : std::string(),
           parseRetryAfter(wait ? std::optional<std::string_view>(*wait) : std::nullopt)};
  // The response is closed only after both the body and the Retry-After header have been taken
  // from it.
  res->close();
  return a;
}

// Parses the body and reads the whole value into a value-initialized T. A parse or field error
// becomes the Result's error.
template <class T>
base::Result<T> decodeAs(const std::string& body) {
  T v{};
  TESS_TRY_VOID(json::decode(body, [&](const json::Json& j) { json::readValue(j, v); }));
  return v;
}

}  // namespace

void from_json(const json::Json& j, DeviceAuthorization& v) {
  json::requireObject(j, "device authorization");
  json::readField(j, "device_code", v.deviceCode);
  json::readField(j, "user_code", v.userCode);
  json::readField(j, "verification_uri", v.verificationUri);
  json::readField(j, "verification_uri_complete", v.verificationUriComplete);
  json::readField(j, "expires_in", v.expiresIn);
  json::readField(j, "interval", v.interval);
}

void from_json(const json::Json& j, DeviceToken& v) {
  json::requireObject(j, "device token");
  json::readField(j, "token", v.token);
  json::readField(j, "label", v.label);
}

base::Result<DeviceAuthorization> startDeviceAuth(const base::Context& ctx, const std::string& endpoint,
                                                  const std::string& clientName, const std::string& hostName) {
  // Sends {"client":clientName,"host":hostName}. Any status outside 200 to 299 is reported from
  // status and body; this call does not keep the Retry-After value.
  auto a = TESS_TRY(doUnauthenticated(ctx, endpoint, "/cli/auth/device", {{"client", clientName}, {"host", hostName}}));
  if (a.status < 200 || a.status > 299) return base::fail(apiErrorFrom(a.status, a.body).asError());
  return decodeAs<DeviceAuthorization>(a.body);
}

base::Result<DevicePoll> pollDeviceAuthToken(const base::Context& ctx, const std::string& endpoint,
                                             const std::string& deviceCode) {
  auto a = TESS_TRY(doUnauthenticated(ctx, endpoint, "/cli/auth/token", {{"device_code", deviceCode}}));
  // Only exactly 200 counts as approval. A 200 whose token is empty is reported as a missing field
  // rather than passed on.
  if (a.status == 200) {
    auto approved = TESS_TRY(decodeAs<DeviceToken>(a.body));
    if (approved.token.empty()) return base::fail(missingField("POST", "/cli/auth/token", "token"));
    return DevicePoll{std::move(approved), ""};
  }
  std::string word;
  // Other answers are read loosely: a non-object body is skipped, and only "status" is taken.
  auto decoded = json::decode(a.body, [&](const json::Json& j) {
    if (j.is_object()) json::readField(j, "status", word);
  });
  // These three words give a successful poll without a token, whatever the HTTP status. For
  // example, a 400 with {"status":"pending"} yields DevicePoll{nullopt, "pending"}. Other words
  // and undecodable bodies fall through to an error.
  if (decoded && (word == "pending" || word == "denied" || word == "expired")) return DevicePoll{std::nullopt, word};
  APIError e = apiErrorFrom(a.status, a.body);
  // The error carries the server's Retry-After, so the caller can wait that long before polling
  // again.
  e.retryAfter = a.retryAfter;
  return base::fail(e.asError());
}

}  // namespace tess::client
