// What a route handler sees of a request and how it answers. Kept free of Beast so
// that route families compile quickly; the server adapts its streams to Reply.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"

namespace tess::localplatform {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> findHeader(const Headers& h, std::string_view name);

struct Request {
  std::string method;
  std::string target;  // as received: path and query
  std::string path;    // without the query, still percent-encoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded
  Headers headers;
  std::string body;
  std::map<std::string, std::string> params;  // decoded path segments named by the route
  bool loopbackPeer = false;
  bool tls = false;  // it came over TLS: the addresses we answer with are https
  // Set by authentication.
  std::string username;
  std::string tokenLabel;

  std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
  // First value of a query key.
  std::optional<std::string> queryValue(std::string_view key) const;
};

// A WebSocket connection a handler accepted. One thread uses it: reads block until a
// data message arrives (control frames are answered inside).
class WebSocketPeer {
public:
  struct Message {
    bool binary = false;
    std::string data;
  };
  virtual ~WebSocketPeer() = default;
  // The next data message; none once the client closed or the connection broke.
  virtual std::optional<Message> read() = 0;
  virtual bool writeBinary(std::string_view data) = 0;
  virtual void close(int code) = 0;
  // The code the client closed with; 0 before that or when it gave none.
  virtual int closeCode() const = 0;
};

class Reply {
public:
  virtual ~Reply() = default;

  // A whole answer with its Content-Length.
  virtual void send(int status, const Headers& headers, std::string_view body) = 0;

  // A streamed answer in chunked encoding: begin, any number of chunks, end. Each
  // returns false once the client has gone away.
  virtual bool begin(int status, const Headers& headers) = 0;
  virtual bool chunk(std::string_view data) = 0;
  virtual void end() = 0;

  // Bytes written as they are, bypassing HTTP framing (for faults such as an answer
  // cut short). The connection is closed after the handler returns.
  virtual void raw(std::string_view bytes) = 0;
  // Closes the connection without a (further) word; `reset` sends a TCP reset.
  virtual void drop(bool reset = false) = 0;

  // Waits for d; returns false early when the server stops or the client hangs up.
  virtual bool wait(base::Duration d) = 0;
  virtual bool answered() const = 0;

  // Completes a WebSocket upgrade request; none when the request is not one (nothing
  // is answered then) or the handshake failed. The connection closes after the
  // handler returns.
  virtual std::unique_ptr<WebSocketPeer> acceptWebSocket() { return nullptr; }
};

// {"error": message} with the status.
void sendError(Reply& r, int status, std::string_view message);
void sendJSON(Reply& r, int status, const nlohmann::ordered_json& body);
// The body as JSON, or a 400 answered and nothing.
std::optional<nlohmann::json> parseJSONBody(const Request& req, Reply& r);

std::string percentDecode(std::string_view s, bool plusIsSpace = false);

}  // namespace tess::localplatform
