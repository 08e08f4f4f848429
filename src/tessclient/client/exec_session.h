// A session inside one container of a running service: one WebSocket connection
// carrying binary frames whose first byte says what the rest is. Standard input,
// terminal size and end of input go to the platform; standard output, standard error
// and the remote exit status come back. The exit status does not end the session:
// output may follow it until the platform closes the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/websocket.h"
#include "tessclient/client/client.h"
#include "tessclient/client/exec_frame.h"

namespace tess::client {

// Standard input travels in frames of at most this many bytes.
inline constexpr size_t maxStdinFrame = 32768;
// Incoming messages larger than this break the connection.
inline constexpr size_t execReadLimit = 1 << 20;

// Where remote output goes; an error stops the session.
using OutputSink = std::function<base::Result<void>(std::string_view)>;

struct ExecOptions {
  std::vector<std::string> command;
  bool tty = false;
  int cols = 0, rows = 0;  // sent only when both are positive
  std::string task;        // container id prefix; may be empty
  std::string org;         // may be empty
};

// The query of the exec request: keys in alphabetical order, one cmd per word.
std::string execQuery(const ExecOptions& o);

class ExecSession {
public:
  ExecSession(std::unique_ptr<net::WebSocket> conn, base::Context ctx);

  // One binary message: the kind byte, then the payload.
  base::Result<void> send(uint8_t kind, std::string_view payload);
  base::Result<void> resize(int cols, int rows);
  base::Result<void> closeStdin();

  // Reads until the platform closes the connection, writing output as it arrives.
  // The remote status once an exit frame came; a closed connection without one, a
  // bad exit frame, a failed local write or the context ending are errors.
  base::Result<int> copy(const OutputSink& out, const OutputSink& err);

  bool exited() const;
  int exitCode() const;

  // Closes the connection with normal closure (1000) and no reason.
  base::Result<void> close();

private:
  std::unique_ptr<net::WebSocket> conn;
  base::Context ctx;
  std::mutex writeMu;
  mutable std::mutex mu;
  int code = 0;
  bool got = false;
};

// Payload of a failed stdinWriter write: the bytes sent before the failure.
struct PartialWrite {
  size_t sent = 0;
};

// Bytes written to it become standard-input frames of the session.
struct StdinWriter {
  ExecSession* s;
  // Sends data in frames of at most maxStdinFrame bytes, in order; the count sent
  // before the first failed frame comes with its error. Empty data sends nothing.
  base::Result<size_t> write(std::string_view data) const;
};

// Opens a session running the command in a container of the service.
base::Result<std::shared_ptr<ExecSession>> exec(const base::Context& ctx, const Client& cl, const std::string& app,
                                                const std::string& deployment, const std::string& service,
                                                const ExecOptions& opts);

}  // namespace tess::client
