// Answers scripted by tests: a fault matched on method and path replaces (or delays)
// the platform's own answer a given number of times. Tests reach it in-process, or
// over the loopback-only admin API. It also keeps a log of the requests received.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "localplatform/request.h"

namespace tess::localplatform {

struct Fault {
  enum class Kind {
    Answer,    // status, headers and body as given (a bare 404: status 404, no body)
    Delay,     // wait `delay`, then answer as usual
    Hang,      // accept the request and never answer
    Close,     // close the connection without an answer
    Reset,     // reset the connection without an answer
    CutBody,   // status and headers promising `body`, then half of it, then close
  };
  Kind kind = Kind::Answer;
  std::string method;  // empty: any
  std::string path;    // without query; empty: any
  int status = 200;
  Headers headers;
  std::string body;
  base::Duration delay{0};
  int times = 1;  // answers left; < 0: forever
};

// One request as the log keeps it (the Authorization header's value is not kept).
struct LoggedRequest {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
};

class Script {
public:
  void add(Fault f);
  void clear();
  // The fault for this request, counting it used.
  std::optional<Fault> take(const std::string& method, const std::string& path);

  void log(const Request& req);
  std::vector<LoggedRequest> requests() const;
  void clearRequests();

private:
  mutable std::mutex mu_;
  std::deque<Fault> faults_;
  std::vector<LoggedRequest> log_;
};

// Parses a fault from its admin-API form: {"kind": "answer"|"delay"|"hang"|"close"|
// "reset"|"cutBody", "method", "path", "status", "headers": {..}, "body",
// "delayMs", "times"}.
base::Result<Fault> faultFromJSON(const nlohmann::json& j);

}  // namespace tess::localplatform
