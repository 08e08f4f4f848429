// API tokens as their owner sees them: minted with a label, a scope and an optional
// expiry, listed with a preview of their last four characters, revoked by id. The
// records live in the state under "apiTokens"; only the SHA-256 of a secret is kept
// (in the state's token table, which authentication reads).
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "localplatform/state.h"

namespace tess::localplatform {

struct TokenRequest {
  std::string username;
  std::string label;
  std::string organization;
  std::string application;
  bool unscoped = false;
  int ttlDays = 0;
};

// The minted record, with the secret under "token". Errors carry the HTTP status
// to answer with as their payload.
base::Result<Json> mintToken(State& s, const TokenRequest& req);

struct HTTPStatus {
  int code;
};

// Current time as RFC 3339 UTC ("2026-12-16T23:04:31Z").
std::string nowRFC3339();

}  // namespace tess::localplatform
