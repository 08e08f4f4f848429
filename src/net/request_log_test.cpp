#include "net/request_log.h"

#include <gtest/gtest.h>

#include <vector>

namespace tess::net {
namespace {

TEST(RequestLog, URLsLoseTheirSecrets) {
  struct Case {
    std::string url, want;
  };
  Headers bearer{{"Authorization", "Bearer tok_secret_1234"}};
  for (const Case& c : std::vector<Case>{
           {"https://api.example/cli/me", "https://api.example/cli/me"},
           {"https://user:hunter2@proxy.example:3128/x", "https://user:REDACTED@proxy.example:3128/x"},
           {"https://user@host/x", "https://user@host/x"},
           {"https://host/a?tail=200&access_token=abc&X-Amz-Signature=def&code=42#frag",
            "https://host/a?tail=200&access_token=REDACTED&X-Amz-Signature=REDACTED&code=REDACTED#frag"},
           {"https://host/a?cmd=ls&cmd=-la&tty=0", "https://host/a?cmd=ls&cmd=-la&tty=0"},
           // The bearer token, wherever it shows up.
           {"https://host/echo/tok_secret_1234?q=tok_secret_1234", "https://host/echo/REDACTED?q=REDACTED"},
       }) {
    EXPECT_EQ(redactedURL(c.url, bearer), c.want) << c.url;
  }
}

TEST(RequestLog, OneLinePerRequestOnlyWhileOn) {
  std::vector<std::string> lines;
  logRequest("GET", "https://host/x", {}, 200, "", std::chrono::milliseconds(5));
  setRequestLog([&](const std::string& l) { lines.push_back(l); });
  EXPECT_TRUE(requestLogOn());
  logRequest("GET", "https://host/x?token=t", {{"authorization", "Bearer abcdef"}}, 404, "",
             std::chrono::microseconds(12400));
  logRequest("POST", "https://host/y", {}, 0, "connect: connection refused", std::chrono::seconds(2));
  setRequestLog(nullptr);
  logRequest("GET", "https://host/z", {}, 200, "", std::chrono::milliseconds(5));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "api: GET https://host/x?token=REDACTED -> 404 in 12ms (Authorization: Bearer REDACTED)",
                       "api: POST https://host/y -> failed after 2s: connect: connection refused"}));
}

}  // namespace
}  // namespace tess::net
