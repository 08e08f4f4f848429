/*
 * Helpers shared by route handlers: header and query lookup, JSON answers and errors, reading a
 * JSON body with a 400 when it does not parse, and percent decoding. Handlers call parseJSONBody
 * first and return at once when it gives nothing, since the error has already been sent.
 */
#include "localplatform/request.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "base/ascii_case.h"

namespace tess::localplatform {

// Header names match without regard to case; with repeated headers the first one wins.
std::optional<std::string> findHeader(const Headers& h, std::string_view name) {
  for (auto& [k, v] : h) {
    if (base::equalFold(k, name)) return v;
  }
  return std::nullopt;
}

// Keys compare exactly, case included; for ?a=1&a=2 the value is "1".
std::optional<std::string> Request::queryValue(std::string_view key) const {
  for (auto& [k, v] : query)
    if (k == key) return v;
  return std::nullopt;
}

void sendError(Reply& r, int status, std::string_view message) {
  sendJSON(r, status, nlohmann::ordered_json{{"error", message}});
}

void sendJSON(Reply& r, int status, const nlohmann::ordered_json& body) {
  // Bodies may quote bytes that are not UTF-8 (an upload in the request log): replace
  // them rather than fail the whole answer.
  r.send(status, {{"Content-Type", "application/json"}},
         body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

std::optional<nlohmann::json> parseJSONBody(const Request& req, Reply& r) {
  // With exceptions off, bad input gives a discarded value instead of throwing.
  auto j = nlohmann::json::parse(req.body, nullptr, false);
  if (j.is_discarded()) {
    sendError(r, 400, "request body is not valid JSON");
    return std::nullopt;
  }
  return j;
}

std::string percentDecode(std::string_view s, bool plusIsSpace) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' is decoded only when two hex digits follow it; "100%" and "%4" are copied unchanged.
    // "a%2Fb" gives "a/b". Decoded bytes are not looked at again, so with plusIsSpace "%2B" gives
    // "+" and "+" gives a space.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else if (plusIsSpace && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace tess::localplatform
