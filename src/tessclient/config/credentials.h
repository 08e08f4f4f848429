// The per-user credential store: one API token per platform endpoint, in a JSON
// file that only its owner can read. Endpoints are compared in a normalised form so
// that "https://X.example/" and "https://x.example" share one entry.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::client::config {

using base::Result;

// Trimmed, trailing slashes removed, lower-cased.
std::string normalise(std::string_view endpoint);

// The file's location: $TESS_CONFIG_HOME/credentials.json, else
// $XDG_CONFIG_HOME/tess/credentials.json, else ~/.config/tess/credentials.json.
Result<std::string> credentialsPath();

struct Config {
  std::map<std::string, std::string> tokens;  // normalised endpoint -> token

  // The stored token for the endpoint, or "".
  std::string token(std::string_view endpoint) const;

  // Stores the token in memory first, then rewrites the whole file: 0700 directory,
  // 0600 file, written beside the target and renamed over it.
  Result<void> setToken(std::string_view endpoint, std::string token);
  // Drops the endpoint's token and rewrites the file as setToken does; false (and
  // the file untouched) when there was none.
  Result<bool> removeToken(std::string_view endpoint);
  // Writes every token in the map, as setToken does.
  Result<void> save() const;
};

// A missing file loads as an empty Config.
Result<Config> load();

}  // namespace tess::client::config
