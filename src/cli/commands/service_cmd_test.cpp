/*
 * Tests for the service helpers, each checked by the visible result: daysLeft is given RFC 3339
 * timestamps at fixed offsets from one instant, so every case stays away from the rounding edges.
 * explainServiceFailure and withForceHint get API errors built from a status and a raw body. They
 * are checked both by their text and, where an error must pass through untouched, by identity
 * through sameAs. printServices is checked against the exact column layout it writes.
 */
#include "base/rfc3339.h"
#include "cli/commands/service_cmd.h"

#include <sstream>

#include <gtest/gtest.h>

#include "base/iostreams.h"
#include "cli/framework/environment.h"
#include "tessclient/client/api_error.h"

namespace tess::cli {
namespace {

using namespace std::chrono;

TEST(DaysLeft, CountsWholeDaysAndNamesTheEnds) {
  // A fixed instant rather than the clock, so each expected phrase depends only on the offset that
  // the case adds to it.
  base::WallTime now = base::WallTime(sys_days(year(2026) / 12 / 16) + hours(12));
  // Each deadline is formatted back to RFC 3339 text, because daysLeft parses a string rather than
  // taking a time.
  auto in = [&](auto d) { return std::optional<std::string>(base::formatRFC3339(now + d)); };
  struct Case {
    std::optional<std::string> until;
    std::string want;
  };
  // The rows pin the rounding: 36 h and 48 h less a second both give "1 day", so whole days are
  // floored. Anything above zero but under 24 h is "under a day". Zero or less is "over". An
  // absent, empty or unparsable deadline is "unknown".
  for (const Case& c : std::initializer_list<Case>{
           {in(hours(36)), "1 day left"},
           {in(hours(23)), "under a day left"},
           {in(hours(48) - seconds(1)), "1 day left"},
           {in(hours(48)), "2 days left"},
           {in(days(7)), "7 days left"},
           {in(seconds(1)), "under a day left"},
           {in(seconds(0)), "grace period over"},
           {in(-hours(1)), "grace period over"},
           {"2026-12-18T00:00:00+12:30", "under a day left"},  // 23.5 h ahead once the offset is applied
           {std::nullopt, "grace period unknown"},
           {"", "grace period unknown"},
           {"next tuesday", "grace period unknown"},
       })
    EXPECT_EQ(daysLeft(c.until, now), c.want) << c.until.value_or("(none)");
}

// The status and body go through client::apiErrorFrom, so each case carries an APIError that
// explainServiceFailure finds, with whatever the body yields, such as organizations or the
// balance.
base::Error apiError(int status, std::string_view body) { return client::apiErrorFrom(status, body).asError(); }

TEST(ExplainServiceFailure, WordsEachRefusalAndLeavesTheRest) {
  base::CapturedIO io;
  // The 404 wording names the endpoint, so a known one is set for the expected texts to match.
  Environment env(io.streams());
  env.options.endpoint = "https://api.example.test";
  struct Case {
    base::Error err;
    std::string want;
  };
  // Worked number: balanceCents 1234 is printed as "$12.34". Without balanceCents the balance is
  // "unknown". A 404 with an empty or HTML body gets the newer-platform wording, while a JSON
  // error body is passed through as is.
  std::vector<Case> cases = {
      {apiError(402, R"({"error":"out of credit","balanceCents":1234,"billingUrl":"https://pay.example/acme"})"),
       "out of credit\nBalance: $12.34. Top up at https://pay.example/acme"},
      {apiError(402, R"({"error":"out of credit","billingUrl":"https://pay.example/acme"})"),
       "out of credit\nBalance: unknown. Top up at https://pay.example/acme"},
      // Without a billing URL there is nowhere to send the user: the platform's own words.
      {apiError(402, R"({"error":"out of credit","balanceCents":0})"), "out of credit"},
      {apiError(404, ""), "https://api.example.test cannot show a managed service \u2014 `tess service` needs a newer platform"},
      {apiError(404, "<html><body>Not Found</body></html>"),
       "https://api.example.test cannot show a managed service \u2014 `tess service` needs a newer platform"},
      {apiError(404, R"({"error":"service \"db\" not found"})"), "service \"db\" not found"},
      {apiError(409, R"({"error":"which one?","organizations":["local","acme"]})"),
       "which one?\nPass --org with one of: [local acme]"},
      {apiError(409, R"({"title":"Conflict","organizations":["a"]})"), "Conflict\nPass --org with one of: [a]"},
      {apiError(409, R"({"error":"service \"db\" is bound to shop"})"), "service \"db\" is bound to shop"},
      {apiError(503, "upstream busy"), "upstream busy"},
      {apiError(500, ""), "Internal Server Error (HTTP 500)"},
      {base::Error("read config: permission denied"), "read config: permission denied"},
  };
  // The action text is what fills the 404 sentence: "cannot show a managed service".
  for (auto& c : cases) EXPECT_EQ(explainServiceFailure(env, c.err, "show a managed service").text(), c.want);

  // What is not the platform's own wording comes back as the very same error.
  auto transport = base::Error("Get \"https://api.example.test/cli/services\": connection refused");
  // sameAs checks that it is the identical error, not merely one with equal text, so wrapping a
  // non-API error would fail here.
  EXPECT_TRUE(explainServiceFailure(env, transport, "list managed services").sameAs(transport));

  // The billing link is a hyperlink where standard error shows one.
  env.io.errTerminal = true;
  // Once standard error counts as a terminal, the billing URL is wrapped in an OSC 8 hyperlink and
  // styled. The balance part is unchanged.
  EXPECT_EQ(explainServiceFailure(env, cases[0].err, "create a managed service").text(),
            "out of credit\nBalance: $12.34. Top up at \x1b]8;;https://pay.example/acme\x1b\\"
            "\x1b[1m\x1b[36m\x1b[4mhttps://pay.example/acme\x1b[0m\x1b]8;;\x1b\\");
}

// Only an unforced 409 that has no organization list earns the --force advice.
TEST(WithForceHint, OnlyAConflictGetsTheAdvice) {
  base::CapturedIO io;
  Environment env(io.streams());
  auto conflict = apiError(409, R"({"error":"service \"db\" is bound to shop"})");
  auto explained = explainServiceFailure(env, conflict, "destroy a managed service");
  auto hinted = withForceHint(explained, conflict, false);
  EXPECT_EQ(hinted.text(), "service \"db\" is bound to shop\nPass --force to retire it anyway");
  // The hinted error still reaches the APIError underneath, so callers that test the status keep
  // working.
  EXPECT_EQ(hinted.find<client::APIError>()->status, 409);
  // A conflict a forced call still met is not one force overrides.
  EXPECT_TRUE(withForceHint(explained, conflict, true).sameAs(explained));

  // A 409 that lists organizations is answered with --org advice instead, so no force hint is
  // added.
  auto ambiguous =
      apiError(409, R"({"error":"service \"db\" exists in more than one of your organizations","organizations":["a","b"]})");
  auto asked = explainServiceFailure(env, ambiguous, "destroy a managed service");
  EXPECT_TRUE(withForceHint(asked, ambiguous, false).sameAs(asked));

  // A 404 and a non-API error both come back as the very error passed in.
  auto missing = apiError(404, R"({"error":"service \"db\" not found"})");
  auto plain = explainServiceFailure(env, missing, "destroy a managed service");
  EXPECT_TRUE(withForceHint(plain, missing, false).sameAs(plain));
  auto other = base::Error("cancelled");
  EXPECT_TRUE(withForceHint(other, other, false).sameAs(other));
}

// The second service has no applications, so its last column reads "unbound".
TEST(PrintServices, AlignsEveryColumnButTheLast) {
  std::ostringstream out;
  printServices(out, {{.slug = "db", .organization = "local", .engine = "postgres:17", .state = "available",
                       .applications = {"shop", "worker"}},
                      {.slug = "assets", .organization = "acme", .engine = "bucket:s3", .state = "creating"}});
  // Each padded column is as wide as its longest cell plus two spaces: "acme/assets" is 11
  // characters, giving 13. The last column is not padded.
  EXPECT_EQ(out.str(),
            "local/db     postgres:17  available  shop, worker\n"
            "acme/assets  bucket:s3    creating   unbound\n");
}

}  // namespace
}  // namespace tess::cli
