#include "cli/framework/api_advice.h"

#include <gtest/gtest.h>

#include "base/iostreams.h"
#include "cli/framework/environment.h"
#include "tessclient/client/api_error.h"

namespace tess::cli {
namespace {

// Only a bare 404 from an endpoint that has a path blames the path; a trailing "/" is
// no path, and the fix names where the endpoint was set.
TEST(WrongEndpointPath, OnlyABare404FromAPath) {
  client::APIError bare{.status = 404};
  client::APIError own{.status = 404, .message = "no such application", .explained = true};
  client::APIError refused{.status = 401};
  struct Case {
    std::string endpoint, source;
    client::APIError api;
    std::string want;  // empty: not blamed on the path
  } cases[] = {
      {"https://tess.example", "flag", bare, ""},
      {"https://tess.example/", "flag", bare, ""},
      {"https://tess.example/api", "flag", bare,
       "https://tess.example/api answered 404 Not Found: the endpoint probably should not have a path (/api) "
       "\u2014 pass --endpoint https://tess.example"},
      {"https://tess.example:8443/v1/api/?x=1", "environment", bare,
       "https://tess.example:8443/v1/api/?x=1 answered 404 Not Found: the endpoint probably should not have a path "
       "(/v1/api) \u2014 set $TESS_ENDPOINT to https://tess.example:8443"},
      {"https://tess.example/api", "project file", bare,
       "https://tess.example/api answered 404 Not Found: the endpoint probably should not have a path (/api) "
       "\u2014 set `endpoint:` in .tess.yml to https://tess.example"},
      {"https://tess.example/api", "flag", own, ""},
      {"https://tess.example/api", "flag", refused, ""},
  };
  base::CapturedIO io;
  for (auto& c : cases) {
    Environment env(io.streams());
    env.options.endpoint = c.endpoint;
    env.options.endpointSource = c.source;
    base::Error err = base::Error::withCause("the command's words", c.api.asError());
    auto wrong = wrongEndpointPath(env, err);
    EXPECT_EQ(wrong ? wrong->text() : "", c.want) << c.endpoint;
    // Said once: the entry's advice leaves it as it is.
    if (wrong) {
      EXPECT_EQ(adviseOnAPIError(env, *wrong).text(), c.want);
    }
  }
}

}  // namespace
}  // namespace tess::cli
