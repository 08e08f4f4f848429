// tessary-local: a server that speaks the platform API on one machine. It is a
// library so that tests start it in-process on port 0 and script it; main.cpp wraps
// it as the tessary-local command.
//
// Every connection gets its own thread doing blocking reads and writes, so handlers
// may simply block (slow answers, streams). stop() ends the listener, wakes every
// waiting handler and shuts every connection down, then joins the threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "localplatform/router.h"
#include "localplatform/script.h"

namespace tess::localplatform {

class State;  // state.h brings in the full JSON header; callers of state() include it

struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 8787;  // 0: any free port
  std::string token;     // the bootstrap token; empty: made up
  std::string dataDir;   // empty: state in memory only
  bool tlsSelfSigned = false;
  std::string tlsCertFile, tlsKeyFile;  // both or neither
  size_t bodyLimit = 512u << 20;
  // As a real server takes them: a deletion batch of 500 long paths fits.
  uint32_t headerLimit = 64u << 10;
  std::ostream* log = nullptr;  // one line per request; none when null
  std::string releasesDir;       // self-update channels published from here; empty: none
  std::string releaseKey;        // PEM Ed25519 private key that signs their manifests; empty: unsigned
  // Routes a test adds beside the platform's own.
  std::function<void(Router&, State&)> extraRoutes;
};

class Server {
public:
  // Binds, registers every route family and starts accepting.
  static base::Result<std::unique_ptr<Server>> start(ServerOptions opts);
  ~Server();

  void stop();

  uint16_t port() const;
  // "http://127.0.0.1:PORT" (https with TLS).
  std::string baseURL() const;
  const std::string& token() const;
  bool tokenMadeUp() const;
  // The PEM certificate served with TLS (empty without).
  const std::string& certificatePEM() const;

  State& state();
  Script& script();

  struct Impl;

private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::localplatform
