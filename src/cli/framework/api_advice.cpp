#include "cli/framework/api_advice.h"

#include <fmt/format.h>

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

}  // namespace

base::Error adviseOnAPIError(Environment& env, const base::Error& err) {
  auto* api = err.find<client::APIError>();
  if (!api) return err;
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
