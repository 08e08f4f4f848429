/*
 * Turns an HTTP error answer into an APIError: the body is read as JSON key by key, the message is
 * the first non-empty of its error, detail and title or a summary of the body, and an HTML page is
 * reduced to its title and origin. errorFrom clips the body and keeps only the common keys plus
 * the parsed Retry-After, which retryWait later reads back from the error's payload. statusText
 * supplies reason phrases when the body says nothing.
 */
#include "tessclient/client/api_error.h"

#include <algorithm>
#include <charconv>

#include "base/ascii_case.h"
#include "base/text_format.h"
#include "json/json_field.h"

namespace tess::client {

namespace {

// White space as Unicode defines it, so bodies in any script collapse alike.
bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Decodes runes from the front; from the back it steps over continuation bytes (10xxxxxx) to find
// where the last rune starts.
std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto [r, n] = base::decodeRune(s, start);
    if (!isSpaceRune(r)) break;
    start += static_cast<size_t>(n);
  }
  size_t end = s.size();
  while (end > start) {
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    auto [r, n] = base::decodeRune(s, b);
    // Stops when the decoded rune does not end exactly at end, so a malformed tail is kept rather
    // than split.
    if (b + static_cast<size_t>(n) != end || !isSpaceRune(r)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

// The keys of an error body, read one by one so that a key of the wrong type loses
// only itself.
struct ErrorBody {
  // balanceCents is optional so that an absent key differs from a balance of 0.
  std::string error, detail, title;
  std::vector<std::string> organizations;
  std::optional<int64_t> balanceCents;
  std::string billingUrl, id, status, url;
  int64_t sequence = 0;
};

ErrorBody readErrorBody(std::string_view body, bool ordinary) {
  ErrorBody b;
  auto j = json::Json::parse(body, nullptr, false);
  // A body that is not a JSON object yields an all-empty ErrorBody, so the message falls back to
  // the summary.
  if (j.is_discarded() || !j.is_object()) return b;
  auto str = [&](const char* key, std::string& out) {
    if (auto it = j.find(key); it != j.end() && it->is_string()) out = it->get<std::string>();
  };
  str("error", b.error);
  str("detail", b.detail);
  str("title", b.title);
  if (auto it = j.find("organizations"); it != j.end() && it->is_array())
    for (auto& o : *it)
      if (o.is_string()) b.organizations.push_back(o.get<std::string>());
  // errorFrom passes ordinary false and gets only the keys above.
  if (!ordinary) return b;
  if (auto it = j.find("balanceCents"); it != j.end() && it->is_number_integer()) b.balanceCents = it->get<int64_t>();
  str("billingUrl", b.billingUrl);
  str("id", b.id);
  str("status", b.status);
  str("url", b.url);
  if (auto it = j.find("sequence"); it != j.end() && it->is_number_integer()) b.sequence = it->get<int64_t>();
  return b;
}

bool looksLikeHTML(std::string_view body) {
  // Only the first 512 bytes are inspected, trimmed and lowercased.
  std::string head = base::lower(trimSpace(body.substr(0, 512)));
  return head.starts_with("<!doctype html") || head.starts_with("<html") || head.find("<title") != std::string::npos;
}

// The few entities a page title holds in practice.
std::string decodeEntities(std::string_view s) {
  // Single pass: "&amp;lt;" becomes "&lt;", since the index moves past each replaced entity; other
  // entities are copied as they are.
  static const std::pair<std::string_view, std::string_view> entities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (auto& [name, text] : entities)
      if (s.substr(i).starts_with(name)) {
        out += text;
        i += name.size();
        replaced = true;
        break;
      }
    if (!replaced) out += s[i++];
  }
  return out;
}

// The tags are found in a lowercased copy so any case matches, and the text between them is taken
// from body, decoded and collapsed by summarise; no title or an unclosed one gives "".
std::string htmlTitle(std::string_view body) {
  std::string lowered = base::lower(body);
  size_t open = lowered.find("<title");
  if (open == std::string::npos) return "";
  size_t start = lowered.find('>', open);
  if (start == std::string::npos) return "";
  size_t end = lowered.find("</title", start);
  if (end == std::string::npos) return "";
  return summarise(decodeEntities(body.substr(start + 1, end - start - 1)));
}

std::string originOf(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  size_t end = url.find_first_of("/?#", sep + 3);
  return std::string(url.substr(0, end));
}

// "502 Bad Gateway from https://host": the page's markup says nothing a user needs.
std::string htmlPageMessage(int status, std::string_view body, std::string_view url) {
  std::string title = htmlTitle(body);
  if (title.empty()) title = std::string(statusText(status));
  std::string code = std::to_string(status);
  // Title "502 Bad Gateway" is kept; "Bad Gateway" becomes "502 Bad Gateway"; no title and an
  // unknown code such as 599 give "HTTP 599".
  std::string msg = title.starts_with(code) ? title : title.empty() ? "HTTP " + code : code + " " + title;
  if (!url.empty()) msg += " from " + originOf(url);
  return msg;
}

APIError fromBody(int status, std::string_view body, bool ordinary, std::string_view url = {}) {
  ErrorBody b = readErrorBody(body, ordinary);
  APIError e;
  e.status = status;
  std::string summary = looksLikeHTML(body) ? htmlPageMessage(status, body, url) : summarise(body);
  // explained is set only when the body's own "error" key supplied text.
  e.message = firstNonEmpty({b.error, b.detail, b.title, summary});
  e.explained = !b.error.empty();
  e.organizations = std::move(b.organizations);
  if (!ordinary) return e;
  // A conflicting revision is recorded only when the body names an id.
  if (!b.id.empty()) e.conflicting = ConflictingRevision{b.id, b.sequence, b.status, b.url};
  e.balanceCents = b.balanceCents;
  e.billingUrl = b.billingUrl;
  e.revisionStatus = b.status;
  return e;
}

}  // namespace

std::string APIError::error() const {
  // With no message, 404 gives "Not Found (HTTP 404)".
  if (!message.empty()) return message;
  // A code without a reason phrase is shown alone, not after an empty phrase.
  if (statusText(status).empty()) return fmt::format("HTTP {}", status);
  return fmt::format("{} (HTTP {})", statusText(status), status);
}

// The APIError rides along as payload so that retryWait can find it with find<APIError>.
base::Error APIError::asError() const { return base::Error::withPayload(*this, error()); }

APIError apiErrorFrom(int status, std::string_view body, std::string_view url) {
  return fromBody(status, body, true, url);
}

base::Error errorFrom(int status, std::string_view body, std::optional<std::string_view> retryAfterHeader) {
  // The body is clipped to maxBodyBytes before it is parsed or summarised.
  APIError e = fromBody(status, body.substr(0, std::min(body.size(), maxBodyBytes)), false);
  e.retryAfter = parseRetryAfter(retryAfterHeader);
  return e.asError();
}

// Collapses every run of Unicode white space to one space and drops it at both ends; results over
// 200 bytes are cut and end in an ellipsis.
std::string summarise(std::string_view body) {
  std::string out;
  size_t i = 0, wordStart = std::string_view::npos;
  auto flush = [&](size_t end) {
    if (wordStart == std::string_view::npos) return;
    if (!out.empty()) out.push_back(' ');
    out.append(body.substr(wordStart, end - wordStart));
    wordStart = std::string_view::npos;
  };
  while (i < body.size()) {
    auto [r, n] = base::decodeRune(body, i);
    if (isSpaceRune(r)) {
      flush(i);
    } else if (wordStart == std::string_view::npos) {
      wordStart = i;
    }
    i += static_cast<size_t>(n);
  }
  flush(body.size());
  constexpr size_t limit = 200;
  if (out.size() <= limit) return out;
  // Cut on a character boundary so the summary stays valid text.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  out += "…";
  return out;
}

// Candidates are trimmed, so one holding only white space is skipped.
std::string firstNonEmpty(std::initializer_list<std::string_view> values) {
  for (auto v : values)
    if (auto t = trimSpace(v); !t.empty()) return std::string(t);
  return "";
}

// Only delta-seconds are read: "120" gives 120 s, while an absent header, an HTTP date, a negative
// number or trailing text gives 0.
base::Duration parseRetryAfter(std::optional<std::string_view> header) {
  if (!header) return base::Duration{0};
  std::string_view v = trimSpace(*header);
  int64_t secs = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || secs < 0) return base::Duration{0};
  // Far beyond any sensible wait; also keeps the conversion from overflowing.
  secs = std::min<int64_t>(secs, int64_t{100} * 365 * 24 * 3600);
  return std::chrono::seconds(secs);
}

// Waits are held between 0 and kLongestRetryAfter.
base::Duration retryWait(base::Duration asked) { return std::clamp(asked, base::Duration{0}, kLongestRetryAfter); }

// An error carrying no APIError gets no wait.
base::Duration retryWait(const base::Error& err) {
  const auto* api = err.find<APIError>();
  return api ? retryWait(api->retryAfter) : base::Duration{0};
}

// Unknown codes give "", which error() and htmlPageMessage check for.
std::string_view statusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace tess::client
