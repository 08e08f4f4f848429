// The API client: one small object every command uses to talk to the platform. It
// addresses requests under the endpoint's base URL, authenticates them with the
// bearer token, reads answers (at most 1 MiB), decodes 2xx bodies into records and
// turns other statuses into APIError. Transport failures come back unchanged; the
// entry words them.
//
// A Client is shared freely between threads: copies share one recorded contract
// version, the only thing that changes after construction.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "json/json_value.h"
#include "net/http_client.h"
#include "tessclient/client/api_error.h"
#include "tessclient/client/escape.h"
#include "tessclient/client/records.h"

namespace tess::client {

class Client {
public:
  // `endpoint` as configured; every trailing "/" is removed. `silenceLimit` bounds
  // the transfers of quiet() (tests shorten it), `streamSilenceLimit` those of pinged().
  Client(std::string endpoint, std::string token, base::Duration silenceLimit = kSilenceLimit,
         base::Duration streamSilenceLimit = kStreamSilenceLimit);

  // How long an upload or a lookup behind one may go without a byte either way.
  static constexpr base::Duration kSilenceLimit = std::chrono::minutes(2);
  // The platform pings a progress or log stream every 10 s: a stream this long
  // without a byte has lost its connection, whatever the socket says.
  static constexpr base::Duration kStreamSilenceLimit = std::chrono::seconds(45);

  const std::string& base() const { return base_; }
  const std::string& token() const { return token_; }
  // Ordinary requests: 300 s per request, redirects followed.
  const net::HttpClient& hc() const { return hc_; }
  // Exec: same transport, no time limit (it waits on the user).
  const net::HttpClient& streaming() const { return streaming_; }
  // Progress and logs: no time limit, but dropped after streamSilenceLimit without a
  // byte, pings included.
  const net::HttpClient& pinged() const { return pinged_; }
  // Uploads and what waits behind them: no overall limit, as a slow line may need
  // hours, but a platform that sends and takes nothing for silenceLimit is given up.
  const net::HttpClient& quiet() const { return quiet_; }

  // A request for base + path with Authorization and Accept set; not sent.
  base::Result<net::Request> newRequest(const base::Context& ctx, std::string_view method, std::string_view path,
                                        std::shared_ptr<net::Body> body = nullptr) const;

  // Sends the request and decodes a 2xx answer into target (dropped without one);
  // any other status becomes an APIError.
  base::Result<void> send(net::Request req) const;
  // The templates that decode are defined in client_decode.h, which the endpoint
  // files include: only they need the full JSON header.
  template <class T>
  base::Result<void> send(net::Request req, T& target) const;

  template <class T>
  base::Result<void> getJSON(const base::Context& ctx, const std::string& url, T& target) const;
  template <class T>
  base::Result<void> postJSON(const base::Context& ctx, const std::string& url,
                              const std::map<std::string, std::string>& body, T& target) const;
  base::Result<void> postJSON(const base::Context& ctx, const std::string& url,
                              const std::map<std::string, std::string>& body) const;

  // The last contract version the platform announced; empty when none was.
  std::string contractVersion() const;

private:
  base::Result<net::Request> request(const base::Context& ctx, std::string_view method, std::string url,
                                     std::shared_ptr<net::Body> body) const;
  base::Result<net::Request> jsonRequest(const base::Context& ctx, const std::string& url,
                                         const std::map<std::string, std::string>& body) const;
  // The body of a 2xx answer.
  base::Result<std::string> exchange(net::Request req) const;
  static base::Result<void> decode(const std::string& body, const std::string& path,
                                   const std::function<void(const json::Json&)>& into);
  static std::string pathOf(const std::string& url);

  template <class T>
  static void fromJsonInto(const json::Json& j, T& target);

  std::string base_;
  std::string token_;
  net::HttpClient hc_;
  net::HttpClient streaming_;
  net::HttpClient pinged_;
  net::HttpClient quiet_;
  std::shared_ptr<std::atomic<std::shared_ptr<const std::string>>> contractVersion_;
};

}  // namespace tess::client
