// The per-user credential store: one API token per platform endpoint, in a JSON
// file that only its owner can read. Endpoints are compared in a normalised form so
// that "https://X.example/" and "https://x.example" share one entry.
//
// The file is trusted only as far as it is private: a symbolic link in its place or a
// file another user owns is refused, and a file or folder other users can reach is
// reported (the file is made private again when next saved). Saves take an exclusive
// lock on credentials.json.lock beside it and re-read the file inside the lock, so
// concurrent logins for different endpoints all land; the new content goes to a
// temporary file of a unique name and is renamed over the store, so no reader ever
// sees a partial file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::client::config {

using base::Result;

// Trimmed, trailing slashes removed, lower-cased.
std::string normalise(std::string_view endpoint);

// The file's location: $TESS_CONFIG_HOME/credentials.json, else
// $XDG_CONFIG_HOME/tess/credentials.json, else ~/.config/tess/credentials.json.
Result<std::string> credentialsPath();

// Payload of a load failure caused by what the file holds (nothing, or not a store
// in JSON) rather than by reaching it: such a store may be replaced by a save.
struct UnreadableStore {};

struct Config {
  std::map<std::string, std::string> tokens;  // normalised endpoint -> token
  // Found while loading: the file or its folder open to other users. The caller shows
  // each once.
  std::vector<std::string> warnings;

  // The stored token for the endpoint, or "".
  std::string token(std::string_view endpoint) const;

  // Stores the token in memory first, then, under the store's lock, re-reads the file,
  // sets the entry and writes it back: 0700 directory, 0600 file. An empty token, or
  // one no header may carry, is refused. With `replaceUnreadable`, a file whose
  // content cannot be read is kept as credentials.json.bad and replaced.
  Result<void> setToken(std::string_view endpoint, std::string token, bool replaceUnreadable = false);
  // Drops the endpoint's token the same way; false (and the file untouched) when the
  // store had none.
  Result<bool> removeToken(std::string_view endpoint);

private:
  // The read-modify-write of one entry under the lock: set it, or with no token
  // remove it. False when a removal found nothing.
  Result<bool> update(const std::string& path, const std::string& key, std::optional<std::string> token,
                      bool replaceUnreadable);
};

// A missing file loads as an empty Config.
Result<Config> load();

}  // namespace tess::client::config
