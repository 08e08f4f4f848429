// Client's decoding templates, apart from client.h so that only the endpoint files
// that instantiate them pay for the full JSON header. Private to this library.
#pragma once

#include <type_traits>

#include "json/json_field.h"
#include "tessclient/client/client.h"

namespace tess::client {

template <class T>
base::Result<void> Client::send(net::Request req, T& target) const {
  std::string path = pathOf(req.url);
  auto body = TESS_TRY(exchange(std::move(req)));
  return decode(body, path, [&](const json::Json& j) { fromJsonInto(j, target); });
}

template <class T>
base::Result<void> Client::getJSON(const base::Context& ctx, const std::string& url, T& target) const {
  return send(TESS_TRY(request(ctx, "GET", url, nullptr)), target);
}

template <class T>
base::Result<void> Client::postJSON(const base::Context& ctx, const std::string& url,
                                    const std::map<std::string, std::string>& body, T& target) const {
  return send(TESS_TRY(jsonRequest(ctx, url, body)), target);
}

template <class T>
void Client::fromJsonInto(const json::Json& j, T& target) {
  if constexpr (std::is_same_v<T, json::Json>) {
    target = j;
  } else {
    json::readValue(j, target);
  }
}

}  // namespace tess::client
