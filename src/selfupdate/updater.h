// One self-update run: choose the channel and its manifest, pick this platform's
// archive, download and verify it, take the executable out of it, and put that in
// place of the running one. Nothing on disk changes before the archive has been
// verified and the executable found inside it.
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
  std::string endpoint;  // manifests are read from it
  std::string version;   // the running build's
  std::string channel;   // asked for with --channel; empty when none
  std::optional<net::HttpClient> httpClient;  // default: 120 s per request
  std::ostream* out = nullptr;                // progress lines
  std::string os;                             // default: the one built for
  std::string arch;                           // default: the one built for
  ExecutableLocator executable;               // default: currentExecutable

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
