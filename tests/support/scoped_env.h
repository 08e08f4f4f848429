// Environment variables set (or unset) for one test and restored after it.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tess::testing {

class ScopedEnv {
public:
  // A value of nullopt unsets the variable.
  using Vars = std::vector<std::pair<std::string, std::optional<std::string>>>;
  explicit ScopedEnv(const Vars& vars) {
    for (const auto& [name, value] : vars) set(name, value);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value removes the variable there; the system's copy changes too.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
#endif
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every proxy variable unset, so a test starts from a direct connection.
inline ScopedEnv::Vars noProxyVariables() {
  return {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
          {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},  {"ALL_PROXY", std::nullopt},
          {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt},   {"REQUEST_METHOD", std::nullopt}};
}

}  // namespace tess::testing
