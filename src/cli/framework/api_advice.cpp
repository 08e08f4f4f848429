#include "cli/framework/api_advice.h"

#include <fmt/format.h>

#include <utility>

#include "base/ascii_case.h"
#include "base/text_format.h"
#include "cli/framework/environment.h"
#include "tessclient/client/api_error.h"

namespace tess::cli {

namespace {

// Which token was refused decides what to do about it: only the stored one is
// replaced by `tess login`.
std::string rejectedTokenAdvice(Environment& env) {
  const Resolved& token = env.token();
  if (token.source == "flag") return "the platform rejected the token given with --token: pass a valid one";
  if (token.source == "environment")
    return "the platform rejected the token in $TESS_TOKEN: set a valid one, or unset it to use the one `tess "
           "login` stores";
  if (token.source == "project file")
    return "the platform rejected the token under `token:` in .tess.yml: replace it, or remove it to use the one "
           "`tess login` stores";
  if (token.source == "credential store")
    return fmt::format("the platform rejected the token stored for {}: run `tess login` to store a new one",
                       env.options.endpoint);
  return "run `tess login` to sign in";
}

std::string rateLimitAdvice(const client::APIError& api) {
  if (api.retryAfter > base::Duration::zero())
    return fmt::format("the platform is limiting requests: wait {} and try again", base::formatDuration(api.retryAfter));
  return "the platform is limiting requests: wait a little and try again";
}

// The endpoint without its path, and the path (trailing "/" dropped); the path is
// empty for an endpoint that is only a scheme and a host.
std::pair<std::string, std::string> splitPath(const std::string& endpoint) {
  auto scheme = endpoint.find("://");
  auto slash = endpoint.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (slash == std::string::npos) return {endpoint, ""};
  std::string path = endpoint.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.pop_back();
  return {endpoint.substr(0, slash), path};
}

}  // namespace

constexpr const char* kWrongPath = "the endpoint probably should not have a path";

std::optional<base::Error> wrongEndpointPath(const Environment& env, const base::Error& err) {
  const auto* api = err.find<client::APIError>();
  if (!api || api->status != 404 || api->explained) return std::nullopt;
  if (err.text().find(kWrongPath) != std::string::npos) return std::nullopt;  // said already
  const std::string& endpoint = env.options.endpoint;
  auto [base, path] = splitPath(endpoint);
  if (path.empty()) return std::nullopt;
  std::string source = env.options.endpointSource;
  std::string fix = source == "environment"    ? fmt::format("set $TESS_ENDPOINT to {}", base)
                    : source == "project file" ? fmt::format("set `endpoint:` in .tess.yml to {}", base)
                                               : fmt::format("pass --endpoint {}", base);
  return base::Error::withCause(
      fmt::format("{} answered 404 Not Found: {} ({}) \u2014 {}", endpoint, kWrongPath, path, fix),
      err);
}

base::Error adviseOnAPIError(Environment& env, const base::Error& err) {
  auto* api = err.find<client::APIError>();
  if (!api) return err;
  // Asked at the wrong place, every platform looks too old: the path is the likelier
  // cause, whatever the command made of the 404.
  if (auto wrong = wrongEndpointPath(env, err)) return *wrong;
  std::string advice;
  if (api->status == 401) advice = rejectedTokenAdvice(env);
  else if (api->status == 429) advice = rateLimitAdvice(*api);
  std::string text = err.text();
  // A command that already said what to do is not told twice.
  if (advice.empty() || base::lower(text).find("try again") != std::string::npos ||
      text.find("tess login") != std::string::npos)
    return err;
  return base::Error::withCause(text + "\n" + advice, err);
}

}  // namespace tess::cli
