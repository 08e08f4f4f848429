/*
 * Runs an exec session over one WebSocket. exec builds the URL and query, dials with the client's
 * bearer token and wraps the connection. send, resize, closeStdin and StdinWriter write
 * kind-prefixed frames one at a time under writeMu. copy reads frames, hands output to the sinks
 * and records the exit status under mu, so exited and exitCode can be asked from another thread
 * while copy runs.
 */
#include "tessclient/client/exec_session.h"

#include "base/text_format.h"

namespace tess::client {

std::string execQuery(const ExecOptions& o) {
  std::string q;
  // Pairs are joined with "&", and only values are escaped because the keys are literals.
  auto add = [&q](std::string_view key, std::string_view value) {
    if (!q.empty()) q += '&';
    q += key;
    q += '=';
    q += queryEscape(value);
  };
  for (auto& word : o.command) add("cmd", word);
  // Keys are added in alphabetical order. The size is checked once, so cols and rows are sent
  // together or not at all; cols 80 with rows 0 sends neither.
  bool size = o.cols > 0 && o.rows > 0;
  if (size) add("cols", std::to_string(o.cols));
  if (!o.org.empty()) add("org", o.org);
  if (size) add("rows", std::to_string(o.rows));
  if (!o.task.empty()) add("task", o.task);
  add("tty", o.tty ? "1" : "0");
  return q;
}

ExecSession::ExecSession(std::unique_ptr<net::WebSocket> c, base::Context x) : conn(std::move(c)), ctx(std::move(x)) {}

base::Result<void> ExecSession::send(uint8_t kind, std::string_view payload) {
  std::string msg;
  msg.reserve(payload.size() + 1);
  // The kind byte comes first, then the payload. For example, resize(80, 24) sends byte 1 followed
  // by {"cols":80,"rows":24}.
  msg += static_cast<char>(kind);
  msg += payload;
  // The message is built before locking, and the lock keeps stdin, resize and end-of-input writes
  // from running at the same time.
  std::lock_guard lock(writeMu);
  return conn->writeBinary(ctx, msg);
}

base::Result<void> ExecSession::resize(int cols, int rows) {
  // The doubled braces are literal braces in the fmt format string.
  return send(kFrameResize, fmt::format(R"({{"cols":{},"rows":{}}})", cols, rows));
}

base::Result<void> ExecSession::closeStdin() { return send(kFrameEndOfInput, ""); }

base::Result<int> ExecSession::copy(const OutputSink& out, const OutputSink& err) {
  for (;;) {
    auto msg = conn->read(ctx);
    // Read failures are ranked. An ended context comes first, returning its cause if it has one
    // and otherwise its error. Next, a recorded exit frame makes the close a normal end with that
    // code. Anything else is wrapped as an early close.
    if (!msg) {
      if (ctx.done()) return base::fail(ctx.cause().value_or(*ctx.err()));
      if (exited()) return exitCode();
      return base::fail(base::wrap(msg.error(), "the exec connection closed before the command ended"));
    }
    // A bad exit frame ends copy with an error even if the connection is still open.
    ExecFrame frame = TESS_TRY(decodeExecFrame(msg->binary, msg->data));
    switch (frame.kind) {
      case ExecFrame::Kind::Stdout:
        TESS_TRY_VOID(out(frame.payload));
        break;
      case ExecFrame::Kind::Stderr:
        TESS_TRY_VOID(err(frame.payload));
        break;
      case ExecFrame::Kind::Exit: {
        // The code and the flag are set together under mu. A later exit frame overwrites the
        // earlier code.
        std::lock_guard lock(mu);
        code = frame.code;
        got = true;
        break;
      }
      case ExecFrame::Kind::Ignored:
        break;
    }
  }
}

bool ExecSession::exited() const {
  std::lock_guard lock(mu);
  return got;
}

int ExecSession::exitCode() const {
  std::lock_guard lock(mu);
  return code;
}

// Not under writeMu: a write stuck on a peer that stopped reading must not keep the
// session from closing.
base::Result<void> ExecSession::close() { return conn->close(1000, ""); }

base::Result<size_t> StdinWriter::write(std::string_view data) const {
  size_t sent = 0;
  while (sent < data.size()) {
    // For example, 70000 bytes go out as frames of 32768, 32768 and 4464 bytes.
    size_t n = std::min(maxStdinFrame, data.size() - sent);
    auto r = s->send(kFrameStdin, data.substr(sent, n));
    // The sent count covers only whole frames written before the failing one.
    if (!r) return base::fail(base::Error::withPayload(PartialWrite{sent}, r.error().text(), r.error()));
    sent += n;
  }
  return sent;
}

base::Result<std::shared_ptr<ExecSession>> exec(const base::Context& ctx, const Client& cl, const std::string& app,
                                                const std::string& deployment, const std::string& service,
                                                const ExecOptions& opts) {
  std::string url = fmt::format("{}/cli/applications/{}/deployments/{}/services/{}/exec?{}", cl.base(),
                                pathEscape(app), pathEscape(deployment), pathEscape(service), execQuery(opts));
  net::Headers headers{{"Authorization", "Bearer " + cl.token()}};
  auto conn = net::WebSocket::dial(ctx, url, headers, net::WebSocketOptions{.readLimit = execReadLimit});
  if (!conn) {
    // A refused handshake becomes an API error built from its status, body and Retry-After. Every
    // other dial failure is passed through unchanged.
    if (auto* refusal = conn.error().find<net::HandshakeRefusal>()) {
      auto retry = net::headerValue(refusal->headers, "Retry-After");
      return base::fail(errorFrom(refusal->status, refusal->body,
                                  retry ? std::optional<std::string_view>(*retry) : std::nullopt));
    }
    return base::fail(conn.error());
  }
  // The session keeps the dial context, so its reads and writes end when that context does.
  return std::make_shared<ExecSession>(std::move(*conn), ctx);
}

}  // namespace tess::client
