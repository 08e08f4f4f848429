// What tess shows of text the platform or a build controls: control characters in
// build lines, verdicts and error messages arrive escaped, on a terminal too, where
// tess's own links stay links; log lines reach a pipe byte for byte the service's own,
// except that bytes which are not UTF-8 become U+FFFD rather than losing the line, and
// reach a terminal with their colours but every other sequence escaped.
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "os/pseudo_terminal.h"
#include "on_terminal.h"
#include "running_app.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// OSC 52: "put hi on the clipboard", and how tess shows it.
const std::string kClipboard = "\x1b]52;c;aGk=\x07";
const std::string kClipboardShown = "\\x1b]52;c;aGk=\\x07";

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

struct Untrusted : RunningApp {
  fs::path dir = box.work / "shop";

  Untrusted() { fs::copy(fs::path(TESS_SOURCE_DIR) / "examples", dir, fs::copy_options::recursive); }

  std::vector<std::string> deployArgs() const {
    return {"deploy", "--endpoint", lp.url(), "--yes", "--deployment", "main", "--no-wait-health"};
  }
  std::string failureURL() const { return lp.url() + "/failures/BF-1"; }
  // tess run in the project folder on a fresh pseudo-terminal, outside CI.
  base::Result<os::PtyProcess> onATerminal(std::vector<std::string> argv) const {
    return tessOnTerminal(box, std::move(argv), dir);
  }
  // The next log stream of web: these lines, given as bytes.
  void scriptLog(const std::vector<std::string>& frames) {
    json hexLines = json::array();
    for (auto& l : frames) hexLines.push_back(hex(l));
    auto s = platformRequest(lp, "POST", "/_admin/log-scripts",
                             json{{"service", "web"}, {"lines", hexLines}, {"hexLines", true}, {"clean", true}}.dump());
    ASSERT_EQ(s.status, 204) << s.body;
  }
  // The next progress stream: a build line and a verdict holding the sequence, and
  // C1's CSI (U+009B) beside it.
  void craftedProgress() {
    json lines = {json{{"status", "building"}},
                  json{{"service", "web"}, {"line", "RUN printf '" + kClipboard + "' \u009b2J"}},
                  json{{"failure", {{"reference", "BF-1"}, {"url", failureURL()}}}},
                  json{{"status", "failed"}},
                  json{{"end", "Deployment failed: " + kClipboard}}};
    auto r = platformRequest(lp, "POST", "/_admin/progress-scripts", json{{"lines", lines}, {"clean", true}}.dump());
    ASSERT_EQ(r.status, 204) << r.body;
  }
};

TEST(UntrustedText, BuildLinesVerdictsAndErrorsArriveEscaped) {
  REQUIRE_PLATFORM();
  Untrusted t;
  t.craftedProgress();
  auto r = t.box.tess(t.deployArgs(), {.cwd = t.dir});
  EXPECT_EQ(r.exitCode, 1) << r.all();
  EXPECT_TRUE(has(r.out, "  web    | RUN printf '" + kClipboardShown + "' \\u009b2J\n")) << r.out;
  EXPECT_EQ(r.err, "tess: Deployment failed: " + kClipboardShown + "\nWhy, in full:  " + t.failureURL() + " (BF-1)\n");
  EXPECT_FALSE(has(r.all(), "\x1b")) << r.all();
  EXPECT_FALSE(has(r.all(), "\u009b")) << r.all();

  // An error message of the platform's own.
  t.fault({{"kind", "answer"},
           {"path", "/cli/applications/shop/services/web/logs"},
           {"status", 500},
           {"body", json{{"error", "denied " + kClipboard + "\x1b[2J"}}.dump()}});
  auto refused = t.box.tess({"logs", "web", "--endpoint", t.lp.url(), "--app", "shop"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(refused.err.ends_with("tess: denied " + kClipboardShown + "\\x1b[2J\n")) << refused.err;
}

TEST(UntrustedText, ReportsAndJSONShowRecordsEscaped) {
  REQUIRE_PLATFORM();
  Untrusted t;
  auto patch = [&](const std::string& path, const json& body) {
    EXPECT_EQ(platformRequest(t.lp, "PATCH", path, body.dump()).status, 204);
  };
  patch("/_admin/credit/local", {{"allowsNegativeBalance", true}, {"warning", "invoiced " + kClipboard}});
  patch("/_admin/limits/local", {{"tierDescription", "for teams \u009b2J"}});
  auto balance = t.box.tess({"balance", "--endpoint", t.lp.url()});
  EXPECT_TRUE(has(balance.out, "  note:    invoiced " + kClipboardShown + "\n")) << balance.all();
  auto limits = t.box.tess({"limits", "--endpoint", t.lp.url()});
  EXPECT_TRUE(has(limits.out, "  for teams \\u009b2J\n")) << limits.all();
  // JSON means the same with the controls written as escapes.
  auto json = t.box.tess({"limits", "--endpoint", t.lp.url(), "--json"});
  EXPECT_TRUE(has(json.out, "for teams \\u009b2J")) << json.all();
  for (const auto& o : {balance, limits, json}) {
    EXPECT_EQ(o.exitCode, 0) << o.all();
    EXPECT_FALSE(has(o.all(), "\x1b") || has(o.all(), "\u009b")) << o.all();
  }
}

TEST(UntrustedText, OnATerminalOnlyTessOwnLinksStaySequences) {
  REQUIRE_PLATFORM();
  Untrusted t;
  t.craftedProgress();
  auto child = t.onATerminal(t.deployArgs());
  ASSERT_TRUE(child) << child.error().text();
  auto code = child->wait(60s);
  ASSERT_TRUE(code);
  const std::string shown = withoutMarks(child->output());
  EXPECT_EQ(*code, 1) << shown;
  EXPECT_TRUE(has(shown, "tess: Deployment failed: " + kClipboardShown)) << shown;
  EXPECT_TRUE(has(shown, "RUN printf '" + kClipboardShown)) << shown;
  EXPECT_FALSE(has(shown, kClipboard)) << shown;
  // The failure page is still a link, made by tess.
  EXPECT_TRUE(has(shown, "\x1b]8;;" + t.failureURL() + "\x1b\\")) << shown;
}

TEST(UntrustedText, LogLinesKeepTheirBytesAndInvalidUTF8BecomesAReplacement) {
  REQUIRE_PLATFORM();
  Untrusted t;
  // A Latin-1 é, a UTF-8 sequence cut short, and the service's own colours.
  // The clipboard sequence, too: a pipe or a file gets the bytes.
  t.scriptLog({"{\"line\":\"caf\xe9 \xe2\x9c ok\"}", "{\"line\":\"\\u001b[31mred\\u001b[0m\"}",
               "{\"line\":\"GET /\\u001b]52;c;aGk=\\u0007\"}",
               "{\"end\":\"web stopped " + std::string("\\u001b]52;c;aGk=\\u0007") + "\"}"});
  auto r = t.box.tess({"logs", "web", "--endpoint", t.lp.url(), "--app", "shop"});
  EXPECT_EQ(r.exitCode, 0) << r.all();
  EXPECT_EQ(r.out, "caf\uFFFD \uFFFD\uFFFD ok\n\x1b[31mred\x1b[0m\nGET /" + kClipboard + "\n");
  EXPECT_TRUE(r.err.ends_with("\nweb stopped " + kClipboardShown + "\n")) << r.err;
}

// Anyone can put text into a service's log (a request path will do). On a terminal
// its colours stay and the clipboard sequence arrives escaped; --raw asks for the
// bytes.
TEST(UntrustedText, LogLinesOnATerminalKeepColoursAndShowOtherSequences) {
  REQUIRE_PLATFORM();
  Untrusted t;
  const std::vector<std::string> frames = {"{\"line\":\"\\u001b[31mred\\u001b[0m GET /\\u001b]52;c;aGk=\\u0007\"}",
                                           "{\"line\":\"\\u001bP+q\\u001b\\\\ \\u009b2J\"}"};
  std::vector<std::string> args = {"logs", "web", "--endpoint", t.lp.url(), "--app", "shop"};
  t.scriptLog(frames);
  auto shown = t.onATerminal(args);
  ASSERT_TRUE(shown) << shown.error().text();
  ASSERT_EQ(shown->wait(60s).value_or(-1), 0) << shown->output();
  EXPECT_TRUE(has(shown->output(), "\x1b[31mred\x1b[0m GET /" + kClipboardShown + "\r\n")) << shown->output();
  EXPECT_TRUE(has(shown->output(), "\\x1bP+q\\x1b\\ \\u009b2J\r\n")) << shown->output();
  EXPECT_FALSE(has(shown->output(), kClipboard)) << shown->output();

  args.push_back("--raw");
  t.scriptLog(frames);
  auto raw = t.onATerminal(args);
  ASSERT_TRUE(raw) << raw.error().text();
  ASSERT_EQ(raw->wait(60s).value_or(-1), 0) << raw->output();
  EXPECT_TRUE(has(raw->output(), "\x1b[31mred\x1b[0m GET /" + kClipboard + "\r\n")) << raw->output();
}

}  // namespace
}  // namespace tess::e2e
