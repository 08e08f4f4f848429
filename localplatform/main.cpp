// tessary-local: runs the local platform server until SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "os/atomic_file.h"
#include "os/spool.h"
#include "localplatform/device_authorization.h"
#include "localplatform/server.h"
#include "localplatform/state.h"

using namespace tess;

namespace {

// Printed for -h or --help, and appended to the error for an unknown argument.
constexpr const char* usage =
    "usage: tessary-local [--listen HOST:PORT] [--token TOKEN] [--data DIR]\n"
    "                     [--tls-self-signed | --tls-cert FILE --tls-key FILE]\n"
    "                     [--device-expires-in SECONDS] [--device-interval SECONDS]\n"
    "                     [--releases DIR [--release-key FILE]]\n";

// How long device codes live and how often clients poll; tests shorten both.
localplatform::DeviceAuthorizationSettings deviceSettings;

// Takes only a whole decimal string within [min, 86400]: "30" passes, while "30s" and "" fail. min
// is 1 for expiry and 0 for the poll interval.
base::Result<int> parseSeconds(const std::string& flag, const std::string& v, int min) {
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || n < min || n > 86400)
    return base::failf("{} {}: want a whole number of seconds from {} to 86400", flag, v, min);
  return int(n);
}

base::Result<void> parseListen(std::string_view v, localplatform::ServerOptions& o) {
  // rfind takes the last colon, so "[::1]:8080" splits into "[::1]" and "8080", and the brackets
  // are stripped below.
  auto colon = v.rfind(':');
  if (colon == std::string_view::npos) return base::failf("--listen {}: want HOST:PORT", v);
  std::string host(v.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string port(v.substr(colon + 1));
  char* end = nullptr;
  long p = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || p < 0 || p > 65535) return base::failf("--listen {}: bad port", v);
  // An empty host, as in ":9000", becomes 127.0.0.1.
  o.host = host.empty() ? "127.0.0.1" : host;
  o.port = static_cast<uint16_t>(p);
  return {};
}

base::Result<localplatform::ServerOptions> parseArgs(int argc, char** argv) {
  localplatform::ServerOptions o;
  // The environment gives the default token; --token, handled later in the loop, overrides it.
  if (const char* t = std::getenv("TESSARY_LOCAL_TOKEN")) o.token = t;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    bool inlineValue = false;
    // "--flag=value" is split here; inlineValue makes next() return that value without consuming
    // the next argv entry.
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    auto next = [&]() -> base::Result<std::string> {
      if (inlineValue) return value;
      if (i + 1 >= argc) return base::failf("{} needs a value", arg);
      return std::string(argv[++i]);
    };
    if (arg == "--listen") {
      TESS_TRY_VOID(parseListen(TESS_TRY(next()), o));
    } else if (arg == "--token") {
      o.token = TESS_TRY(next());
      if (o.token.empty()) return base::failf("--token must not be empty");
    } else if (arg == "--data") {
      o.dataDir = TESS_TRY(next());
    } else if (arg == "--device-expires-in") {
      deviceSettings.expiresIn = TESS_TRY(parseSeconds(arg, TESS_TRY(next()), 1));
    } else if (arg == "--device-interval") {
      deviceSettings.interval = TESS_TRY(parseSeconds(arg, TESS_TRY(next()), 0));
    } else if (arg == "--releases") {
      o.releasesDir = TESS_TRY(next());
    } else if (arg == "--release-key") {
      std::string path = TESS_TRY(next());
      auto pem = os::readFile(path);
      // The key file is read while parsing, so a missing file fails before the server starts,
      // naming the flag and path.
      if (!pem) return base::fail(base::wrapf(pem.error(), "--release-key {}", path));
      o.releaseKey = std::move(*pem);
    } else if (arg == "--tls-self-signed" && !inlineValue) {
      o.tlsSelfSigned = true;
    } else if (arg == "--tls-cert") {
      o.tlsCertFile = TESS_TRY(next());
    } else if (arg == "--tls-key") {
      o.tlsKeyFile = TESS_TRY(next());
    } else {
      // argv[i] rather than arg, so the message shows the whole argument, "=value" included.
      return base::failf("unknown argument \"{}\"\n{}", argv[i], usage);
    }
  }
  // The checks across flags run after the loop, so the order of flags does not matter.
  if (o.tlsSelfSigned && (!o.tlsCertFile.empty() || !o.tlsKeyFile.empty()))
    return base::failf("--tls-self-signed and --tls-cert/--tls-key exclude each other");
  if (o.tlsCertFile.empty() != o.tlsKeyFile.empty()) return base::failf("--tls-cert and --tls-key go together");
  if (!o.releaseKey.empty() && o.releasesDir.empty()) return base::failf("--release-key signs what --releases publishes");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is scanned for first, so -h works even next to arguments that would fail to parse.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
  auto opts = parseArgs(argc, argv);
  if (!opts) {
    std::fprintf(stderr, "tessary-local: %s\n", opts.error().text().c_str());
    // Exit status 2 is for bad arguments, 1 for failures while starting.
    return 2;
  }
  opts->log = &std::cerr;

  // Signals are taken by this thread alone; every server thread inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked before Server::start, so every thread it creates inherits the mask and sigwait below
  // is the only receiver.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto server = localplatform::Server::start(*opts);
  if (!server) {
    std::fprintf(stderr, "tessary-local: %s\n", server.error().text().c_str());
    return 1;
  }
  auto& s = **server;
  // The base URL is known only after start, so device authorization is configured after it.
  deviceSettings.baseURL = s.baseURL();
  localplatform::configureDeviceAuthorization(s.state(), deviceSettings);

  std::string certPath;
  bool removeCert = false;
  // The certificate goes into the data directory when one is given; otherwise it goes to a
  // randomly named temp file that is removed on exit.
  if (opts->tlsSelfSigned) {
    if (!opts->dataDir.empty()) {
      certPath = opts->dataDir + "/tls-cert.pem";
    } else {
      certPath = os::tempDir() + "/tessary-local-" + localplatform::randomHex(6) + ".pem";
      removeCert = true;
    }
    if (auto w = os::writeFileAtomic(certPath, s.certificatePEM(), 0644); !w) {
      std::fprintf(stderr, "tessary-local: write certificate: %s\n", w.error().text().c_str());
      return 1;
    }
  }

  std::printf("tessary-local listening on %s\n", s.baseURL().c_str());
  // The token is printed only when the server made one up.
  if (s.tokenMadeUp()) std::printf("token: %s\n", s.token().c_str());
  // Flushed so that a process reading stdout sees the address line at once.
  std::fflush(stdout);
  if (!certPath.empty())
    std::fprintf(stderr, "TLS certificate: %s (trust it with SSL_CERT_FILE=%s)\n", certPath.c_str(), certPath.c_str());

  int sig = 0;
  // Blocks until SIGINT or SIGTERM arrives.
  sigwait(&set, &sig);
  std::fprintf(stderr, "tessary-local: stopping (%s)\n", sig == SIGINT ? "interrupt" : "terminated");
  s.stop();
  // Only the temp-file certificate is removed; one in the data directory stays.
  if (removeCert) ::unlink(certPath.c_str());
  return 0;
}
