#include "net/request_log.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "base/ascii_case.h"
#include "base/text_format.h"

namespace tess::net {

namespace {

struct Log {
  std::mutex mu;
  std::function<void(const std::string&)> sink;
};

Log& theLog() {
  static auto* log = new Log();
  return *log;
}

bool secretName(std::string_view name) {
  std::string n = base::lower(name);
  for (std::string_view word : {"token", "secret", "password", "passwd", "key", "signature", "sig", "code",
                                "credential", "auth", "session"})
    if (n.find(word) != std::string::npos) return true;
  return false;
}

void replaceAll(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

}  // namespace

void setRequestLog(std::function<void(const std::string& line)> sink) {
  Log& log = theLog();
  std::lock_guard lock(log.mu);
  log.sink = std::move(sink);
}

bool requestLogOn() {
  Log& log = theLog();
  std::lock_guard lock(log.mu);
  return bool(log.sink);
}

std::string redactedURL(std::string_view url, const Headers& headers) {
  std::string out(url);
  // A password before the host: scheme://user:password@host
  if (auto scheme = out.find("://"); scheme != std::string::npos) {
    size_t hostStart = scheme + 3;
    size_t hostEnd = out.find_first_of("/?#", hostStart);
    size_t at = out.rfind('@', hostEnd == std::string::npos ? out.size() : hostEnd);
    if (at != std::string::npos && at >= hostStart) {
      size_t colon = out.find(':', hostStart);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "REDACTED");
    }
  }
  if (auto q = out.find('?'); q != std::string::npos) {
    size_t fragment = out.find('#', q);
    std::string query = out.substr(q + 1, fragment == std::string::npos ? std::string::npos : fragment - q - 1);
    std::string rewritten;
    size_t start = 0;
    while (start <= query.size()) {
      size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      std::string pair = query.substr(start, end - start);
      size_t eq = pair.find('=');
      if (eq != std::string::npos && secretName(pair.substr(0, eq))) pair = pair.substr(0, eq + 1) + "REDACTED";
      rewritten += (start ? "&" : "") + pair;
      start = end + 1;
    }
    out.replace(q + 1, query.size(), rewritten);
  }
  if (auto auth = headerValue(headers, "Authorization")) {
    auto sp = auth->find(' ');
    std::string credential = sp == std::string::npos ? *auth : auth->substr(sp + 1);
    if (credential.size() >= 4) replaceAll(out, credential, "REDACTED");
  }
  return out;
}

void logRequest(std::string_view method, std::string_view url, const Headers& headers, int status,
                std::string_view failure, base::Duration took) {
  Log& log = theLog();
  std::lock_guard lock(log.mu);
  if (!log.sink) return;
  std::string time = base::formatDuration(base::roundDuration(took, std::chrono::milliseconds(1)));
  std::string line = fmt::format("api: {} {} -> ", method, redactedURL(url, headers));
  line += status > 0 ? fmt::format("{} in {}", status, time) : fmt::format("failed after {}: {}", time, failure);
  if (auto auth = headerValue(headers, "Authorization")) {
    auto sp = auth->find(' ');
    line += fmt::format(" (Authorization: {}REDACTED)", sp == std::string::npos ? "" : auth->substr(0, sp + 1));
  }
  log.sink(line);
}

}  // namespace tess::net
