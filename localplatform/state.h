// The platform's state: one JSON document guarded by a lock, kept in memory or, when
// a data directory is given, saved to <dir>/state.json after every change (written
// atomically, so a crash never leaves half a file). Route families keep their data
// under their own top-level key ("applications", "services", ...).
//
// Tokens are stored by SHA-256 only; the server never keeps a token's text.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tess::localplatform {

using Json = nlohmann::ordered_json;

struct TokenOwner {
  std::string username;
  std::string label;
  std::string id;
};

class State {
public:
  // Loads <dataDir>/state.json when it exists, else starts from the seed (one account
  // "dev" owning the organization "local"). Empty dataDir: memory only.
  static base::Result<std::unique_ptr<State>> open(const std::string& dataDir);

  // Reads under the lock.
  template <class F>
  auto read(F&& fn) const {
    std::lock_guard lock(mu_);
    return fn(static_cast<const Json&>(doc_));
  }

  // Changes under the lock and saves. A failed save leaves memory changed and is
  // returned so the handler can answer 500.
  template <class F>
  base::Result<void> write(F&& fn) {
    std::lock_guard lock(mu_);
    fn(doc_);
    return saveLocked();
  }

  // Replaces every token with this id by one for `token`.
  base::Result<void> putToken(const std::string& id, const std::string& token, const std::string& username,
                              const std::string& label);
  std::optional<TokenOwner> tokenOwner(const std::string& token) const;
  // The account record of a user name, or null.
  Json account(const std::string& username) const;

  const std::string& dataDir() const { return dataDir_; }

private:
  base::Result<void> saveLocked();
  mutable std::mutex mu_;
  Json doc_;
  std::string dataDir_;
};

// Lower-case hex SHA-256 of the text.
std::string sha256Hex(std::string_view data);
// n random bytes as lower-case hex, from the system's secure source.
std::string randomHex(size_t n);

}  // namespace tess::localplatform
