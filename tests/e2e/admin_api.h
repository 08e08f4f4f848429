// Steering tessary-local from an end-to-end test through its loopback admin API, and
// reading the platform's API as a client would: plain HTTP requests with the
// server's own token, over a real socket.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "net/body.h"
#include "net/http_client.h"

namespace tess::e2e {

struct HttpAnswer {
  int status = 0;
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

inline HttpAnswer platformRequest(const LocalPlatform& lp, const std::string& method, const std::string& path,
                                  const std::string& body = "") {
  net::Request req;
  req.method = method;
  req.url = lp.url() + path;
  req.headers = {{"Authorization", "Bearer " + lp.token()}};
  if (!body.empty()) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = net::stringBody(body);
  }
  auto res = net::HttpClient().send(std::move(req));
  if (!res) return {0, res.error().text()};
  return {(*res)->status(), (*res)->readAll(16 << 20).value_or("")};
}

// Adds one of the platform's fault scripts (a JSON object, as /_admin/faults takes it).
inline void addFault(const LocalPlatform& lp, const std::string& json) {
  ASSERT_EQ(platformRequest(lp, "POST", "/_admin/faults", json).status, 204) << json;
}

// The requests the platform has seen, oldest first, admin calls left out.
inline nlohmann::json platformRequests(const LocalPlatform& lp) {
  nlohmann::json out = nlohmann::json::array();
  nlohmann::json all = platformRequest(lp, "GET", "/_admin/requests").json();
  for (auto& r : all["requests"])
    if (!r["target"].get<std::string>().starts_with("/_admin")) out.push_back(r);
  return out;
}

// The manifest part of a bundle upload's multipart body; null when it has none.
inline nlohmann::json bundleManifest(const std::string& body) {
  const std::string start = "filename=\"manifest.json\"\r\nContent-Type: application/json\r\n\r\n";
  auto at = body.find(start);
  if (at == std::string::npos) return nullptr;
  at += start.size();
  return nlohmann::json::parse(body.substr(at, body.find("\r\n--", at) - at), nullptr, false);
}

}  // namespace tess::e2e
