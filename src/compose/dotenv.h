// The env-file (dotenv) format: KEY=VALUE (or KEY: VALUE) lines, comments, `export`,
// single and double quotes (both may span lines), escapes in double quotes, and
// substitution in unquoted and double-quoted values. A leading byte-order mark is
// skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compose/interpolation.h"

namespace tess::compose {

// The most an env file may hold; a larger one is not a list of variables.
inline constexpr int64_t kEnvFileLimit = 1 << 20;

struct DotenvEntry {
  std::string key;
  std::optional<std::string> value;  // nullopt: a bare KEY with no value anywhere
};

// Carried by every parse failure: the line and a reason that quotes nothing of the
// file but valid variable names, so it can be shown where the file may hold secrets.
struct DotenvError {
  int line = 0;
  std::string reason;
};

// `name` is how the file appears in messages, which never quote a value (env files
// hold secrets). Substitution looks at `lookup`, then at the keys read so far from
// this file; a bare KEY takes its value from `lookup` alone. A TESS_* variable is
// never looked up: a reference to one is an error.
// `raw` takes values verbatim, without quotes, escapes or substitution.
base::Result<std::vector<DotenvEntry>> parseDotenv(std::string_view text, const std::string& name,
                                                   const Lookup& lookup, bool raw = false);

}  // namespace tess::compose
