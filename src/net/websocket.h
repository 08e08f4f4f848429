// A WebSocket client connection (RFC 6455) for long-lived sessions. It is dialled
// from an http or https URL (the ws or wss URL of the same place), verifies TLS as
// the HTTP client does (system roots or $SSL_CERT_FILE, the host name checked), and
// exchanges whole messages.
//
// One connection takes one read and one write at a time, from any threads: its own
// I/O thread runs every operation, and a context ending wakes a pending call at
// once. After a cancelled call the connection is broken; only close() remains.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"

namespace tess::net {

struct WebSocketOptions {
  size_t readLimit = 1 << 20;  // bytes per incoming message; a larger one breaks the connection
  std::string caFile;          // trusted roots (PEM); empty: $SSL_CERT_FILE, else the system's
};

// Payload of a dial error when the server answered the handshake with another status
// than 101: what it said, so callers can word the refusal.
struct HandshakeRefusal {
  int status = 0;
  Headers headers;
  std::string body;
};

struct WebSocketMessage {
  bool binary = false;
  std::string data;
};

class WebSocket {
public:
  struct Impl;
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Connects and performs the opening handshake with the extra headers. Failures
  // without an answer carry a TransportFailure; a refused handshake carries a
  // HandshakeRefusal.
  static base::Result<std::unique_ptr<WebSocket>> dial(const base::Context& ctx, const std::string& url,
                                                       const Headers& headers, WebSocketOptions opts = {});

  // The next data message. Fails when the peer closes (the error says how), the
  // connection breaks, a message exceeds the read limit, or ctx ends.
  base::Result<WebSocketMessage> read(const base::Context& ctx);
  // One binary message.
  base::Result<void> writeBinary(const base::Context& ctx, std::string_view data);
  // The closing handshake with this code and reason, waited for at most a few
  // seconds; the connection is shut down in any case.
  base::Result<void> close(int code = 1000, std::string_view reason = "");

private:
  explicit WebSocket(std::unique_ptr<Impl> impl);
  static base::Result<std::unique_ptr<WebSocket>> connect(const base::Context& ctx, const std::string& url,
                                                          const Headers& headers, WebSocketOptions opts);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::net
