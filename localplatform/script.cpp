/*
 * Keeps the tests' faults and the request log behind one mutex, so connection threads can add,
 * take and log at the same time. take walks the faults in the order they were added, so the
 * earliest matching fault is the one used. faultFromJSON turns the admin API's JSON into a Fault
 * and rejects unknown kinds and out-of-range values.
 */
#include "localplatform/script.h"

#include <fnmatch.h>

#include <nlohmann/json.hpp>

namespace tess::localplatform {

void Script::add(Fault f) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(f));
}

void Script::clear() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::optional<Fault> Script::take(const std::string& method, const std::string& path, bool upload) {
  // The admin API steers the faults; a fault meant for the platform never hits it.
  if (path.starts_with("/_admin/")) return std::nullopt;
  // The admin-path check runs before the lock is taken, so admin requests never wait on it.
  std::lock_guard lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->onUpload() != upload) continue;
    if (!it->method.empty() && it->method != method) continue;
    // A fault path matches either exactly or as an fnmatch pattern with no flags, so '*' also runs
    // across '/' characters.
    if (!it->path.empty() && it->path != path && ::fnmatch(it->path.c_str(), path.c_str(), 0) != 0) continue;
    // The copy is taken before the count goes down. A fault with times 1 is erased on its first
    // match; a negative count never reaches zero, so that fault stays.
    Fault f = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

void Script::log(const Request& req) {
  // Bounded, so a long-running server or a large upload does not pile up memory.
  constexpr size_t maxBody = 64 << 10, maxEntries = 1000;
  LoggedRequest l{req.method, req.target, {}, req.body.substr(0, maxBody)};
  for (auto& [k, v] : req.headers) {
    // Only the Authorization value is replaced, and the "Bearer" scheme stays visible, so the log
    // shows how the client authenticated without keeping its token.
    if (findHeader({{k, v}}, "Authorization"))
      l.headers.emplace_back(k, v.starts_with("Bearer ") ? "Bearer (hidden)" : "(hidden)");
    else
      l.headers.emplace_back(k, v);
  }
  std::lock_guard lock(mu_);
  if (log_.size() >= maxEntries) log_.erase(log_.begin());
  log_.push_back(std::move(l));
}

std::vector<LoggedRequest> Script::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

void Script::clearRequests() {
  std::lock_guard lock(mu_);
  log_.clear();
}

base::Result<Fault> faultFromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return base::failf("fault must be a JSON object");
  Fault f;
  try {
    std::string kind = j.value("kind", "answer");
    static const std::pair<const char*, Fault::Kind> kinds[] = {
        {"answer", Fault::Kind::Answer}, {"delay", Fault::Kind::Delay}, {"hang", Fault::Kind::Hang},
        {"close", Fault::Kind::Close},   {"reset", Fault::Kind::Reset}, {"cutBody", Fault::Kind::CutBody},
        {"truncate", Fault::Kind::Truncate}, {"cutStream", Fault::Kind::CutStream},
        {"holdAnswer", Fault::Kind::HoldAnswer},
        {"cutUpload", Fault::Kind::CutUpload}, {"stallUpload", Fault::Kind::StallUpload},
    };
    bool known = false;
    // The loop ends only after it has compared every name, and known records whether any of them
    // matched the given kind.
    for (auto& [name, k] : kinds)
      if (kind == name) {
        f.kind = k;
        known = true;
      }
    if (!known) return base::failf("unknown fault kind \"{}\"", kind);
    f.method = j.value("method", "");
    f.path = j.value("path", "");
    // status defaults to 200, and it must have three digits (100 to 999) because it is written out
    // as an HTTP status.
    f.status = j.value("status", 200);
    if (f.status < 100 || f.status > 999) return base::failf("status {} out of range", f.status);
    if (j.contains("headers"))
      for (auto& [k, v] : j.at("headers").items()) f.headers.emplace_back(k, v.get<std::string>());
    f.body = j.value("body", "");
    f.delay = std::chrono::milliseconds(j.value("delayMs", 0));
    f.afterBytes = j.value("afterBytes", int64_t{0});
    if (f.afterBytes < 0) return base::failf("afterBytes {} is negative", f.afterBytes);
    f.times = j.value("times", 1);
  } catch (const nlohmann::json::exception& e) {
    // j.value throws a type error when a field has the wrong type, for example "status": "x" or a
    // non-string header value, and that error is reported here as a bad fault.
    return base::failf("bad fault: {}", e.what());
  }
  return f;
}

}  // namespace tess::localplatform
