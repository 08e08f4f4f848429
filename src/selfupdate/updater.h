// One self-update run: choose the channel and its manifest, pick this platform's
// archive, download and verify it, take the executable out of it, and put that in
// place of the running one. Nothing on disk changes before the archive has been
// verified and the executable found inside it.
//
// What is installed is decided by the release origin only through a manifest that
// carries a valid signature of the release key: the archive's SHA-256 proves nothing
// when the server that names it could be anyone's. The origin is spoken to over https
// (plain http only at a loopback address), and named on screen.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"
#include "selfupdate/executable.h"
#include "selfupdate/manifest.h"

namespace tess::selfupdate {

struct Updater {
  std::string origin;    // the release origin: manifests are read from it
  std::string version;   // the running build's
  std::string channel;   // asked for with --channel; empty when none
  std::optional<net::HttpClient> httpClient;  // default: 120 s per request
  std::ostream* out = nullptr;                // progress lines
  std::string os;                             // default: the one built for
  std::string arch;                           // default: the one built for
  ExecutableLocator executable;               // default: currentExecutable
  std::string publicKey;                      // PEM; default: the release key built in

  base::Result<void> run(const base::Context& ctx);

  // The manifest to update from and the channel it came from.
  struct Choice {
    Manifest manifest;
    std::string channel;
  };
  // Expects prepare() to have run.
  base::Result<Choice> resolve(const base::Context& ctx);

  // Fills the defaults and normalises Channel.
  void prepare();
};

}  // namespace tess::selfupdate
