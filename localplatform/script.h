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
    // The platform's own answer, altered:
    Truncate,   // a complete answer whose body stops after `afterBytes` (a stream ends cleanly there)
    CutStream,  // the connection reset after `afterBytes` bytes of the answer's body
    HoldAnswer,  // the handler acts at once; its answer waits `delay` before it is sent
    // Acting while the request body arrives:
    CutUpload,    // the connection reset once `afterBytes` bytes of the body have arrived
    StallUpload,  // reading paused for `delay` once `afterBytes` bytes have arrived
  };
  Kind kind = Kind::Answer;
  std::string method;  // empty: any
  std::string path;    // without query; empty: any; `*` matches any run of characters
  int status = 200;
  Headers headers;
  std::string body;
  base::Duration delay{0};
  int64_t afterBytes = 0;
  int times = 1;  // answers left; < 0: forever

  // Acts on the request body as it arrives, before any handler runs.
  bool onUpload() const { return kind == Kind::CutUpload || kind == Kind::StallUpload; }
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
  // The fault for this request, counting it used: one that acts on the arriving body
  // when `upload` is set, else one that acts on the answer.
  std::optional<Fault> take(const std::string& method, const std::string& path, bool upload = false);

  void log(const Request& req);
  std::vector<LoggedRequest> requests() const;
  void clearRequests();

private:
  mutable std::mutex mu_;
  std::deque<Fault> faults_;
  std::vector<LoggedRequest> log_;
};

// Parses a fault from its admin-API form: {"kind": "answer"|"delay"|"hang"|"close"|
// "reset"|"cutBody"|"truncate"|"cutStream"|"holdAnswer"|"cutUpload"|"stallUpload", "method", "path",
// "status", "headers": {..}, "body", "delayMs", "afterBytes", "times"}.
base::Result<Fault> faultFromJSON(const nlohmann::json& j);

}  // namespace tess::localplatform
