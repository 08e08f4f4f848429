/*
 * Exercises Client against a local test platform. Each Platform starts a TestServer. fault()
 * scripts answers on a path, which are used in the order given, and script().requests() returns
 * what arrived. Tests can therefore check both what the client decoded or reported and the request
 * it actually sent. The cases cover URL joining, headers, JSON bodies, how failed statuses become
 * APIError values and their text, the streaming error path, Retry-After parsing, recording the
 * contract version, decode failures, bodies cut short, request validation, escaping, and one
 * Client shared by many threads.
 */
#include "tessclient/client/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "os/atomic_file.h"
#include "localplatform/test_server.h"
#include "tessclient/client/client_decode.h"

using namespace tess;
using namespace std::chrono_literals;
using client::APIError;
using json::Json;
using localplatform::Fault;

namespace {

struct Platform : localplatform::TestServer {
  using TestServer::TestServer;
  // suffix is appended to the server's base as given, so tests can pass a prefix with trailing
  // slashes; the token is the server's own.
  client::Client client(std::string suffix = "") const { return client::Client(base() + suffix, server->token()); }
};

const base::Context bg = base::Context::background();

// Throws rather than asserting so that it can return the record. Google Test reports an exception
// escaping a test as a failure.
APIError apiErrorOf(const base::Result<void>& r) {
  if (r) throw std::runtime_error("call succeeded");
  auto* e = r.error().find<APIError>();
  if (!e) throw std::runtime_error("no APIError in: " + r.error().text());
  return *e;
}

}  // namespace

TEST(Client, MeOverHTTPAndHTTPS) {
  Platform plain;
  client::Identity me;
  auto c = plain.client();
  ASSERT_TRUE(c.getJSON(bg, c.base() + "/cli/me", me));
  EXPECT_EQ(me.username, "dev");
  EXPECT_EQ(me.name(), "Local Developer");
  EXPECT_EQ(me.email, "dev@localhost");
  EXPECT_EQ(me.tokenLabel, "bootstrap");

  Platform tls({.tlsSelfSigned = true});
  std::string ca = ::testing::TempDir() + "tess-client-ca.pem";
  // The self-signed certificate is written to a file and named in SSL_CERT_FILE so the TLS
  // transport can verify the server.
  ASSERT_TRUE(os::writeFileAtomic(ca, tls->certificatePEM(), 0644));
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
  auto tc = tls.client();
  struct {
    std::vector<client::Organization> organizations;
  } orgs;
  json::Json j;
  // Decodes into a raw Json and reads the organizations array by hand, going through the Json
  // branch of fromJsonInto.
  auto r = tc.getJSON(bg, tc.base() + "/cli/organizations", j);
  ::unsetenv("SSL_CERT_FILE");
  std::remove(ca.c_str());
  ASSERT_TRUE(r) << r.error().text();
  j.at("organizations").get_to(orgs.organizations);
  ASSERT_EQ(orgs.organizations.size(), 1u);
  EXPECT_EQ(orgs.organizations[0].slug, "local");
  EXPECT_EQ(orgs.organizations[0].role, "owner");
  EXPECT_TRUE(orgs.organizations[0].canCreate);
}

TEST(Client, WrongTokenIsAnExplainedUnauthorized) {
  Platform p;
  // A token the platform rejects gives a 401 that carries the platform's own error text.
  auto c = client::Client(p.base(), "not-the-token");
  client::Identity me;
  auto e = apiErrorOf(c.getJSON(bg, c.base() + "/cli/me", me));
  EXPECT_EQ(e.status, 401);
  EXPECT_TRUE(e.explained);
}

TEST(Client, PrefixEndpointWithTrailingSlashKeepsPrefixAndSendsEnvelope) {
  Platform p;
  p.fault({.method = "GET", .path = "/api/v2/cli/me", .headers = {{"Content-Type", "application/json"}},
           .body = R"({"username":"u","displayName":""})"});
  // "/api/v2//" loses both trailing slashes, and the prefix stays in every request's target.
  auto c = p.client("/api/v2//");
  EXPECT_EQ(c.base(), p.base() + "/api/v2");
  auto req = c.newRequest(bg, "GET", "/cli/me").value();
  client::Identity me;
  ASSERT_TRUE(c.send(req, me));
  EXPECT_EQ(me.name(), "u");
  auto logged = p->script().requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].target, "/api/v2/cli/me");
  // The server's log shows the token as "(hidden)", so this checks only that a bearer token was
  // sent.
  EXPECT_EQ(localplatform::findHeader(logged[0].headers, "Authorization").value_or(""), "Bearer (hidden)");
  EXPECT_EQ(localplatform::findHeader(logged[0].headers, "Accept").value_or(""), "application/json");
  // A GET without a body carries no Content-Type; only jsonRequest sets one.
  EXPECT_FALSE(localplatform::findHeader(logged[0].headers, "Content-Type"));
  EXPECT_FALSE(localplatform::findHeader(logged[0].headers, "X-Tess-Contract-Version"));
}

TEST(Client, PostJSONSendsSortedStringMap) {
  Platform p;
  p.fault({.method = "POST", .path = "/cli/tokens", .status = 201, .body = R"({"ok":"yes"})"});
  auto c = p.client();
  json::Json answer;
  // The keys are given as zeta then alpha, and the body shows alpha first, following the std::map
  // order.
  ASSERT_TRUE(c.postJSON(bg, c.base() + "/cli/tokens", {{"zeta", "1"}, {"alpha", "two words"}}, answer));
  EXPECT_EQ(answer["ok"], "yes");
  auto logged = p->script().requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].body, R"({"alpha":"two words","zeta":"1"})");
  EXPECT_EQ(localplatform::findHeader(logged[0].headers, "Content-Type").value_or(""), "application/json");
}

TEST(Client, FailedAnswersBecomeAPIErrors) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;  // text of the error
    bool explained;
  } cases[] = {
      {"json error", 404, R"({"error":"application \"web\" not found"})", "application \"web\" not found", true},
      // An HTML page is its status and title, from where it came; never its markup.
      {"html", 404, "<html>\n  <body>\n\t<h1>Not   Found</h1>\n  </body>\n</html>\n", "404 Not Found from {origin}",
       false},
      {"proxy page", 502,
       "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad "
       "Gateway</h1></center><hr><center>nginx</center></body></html>",
       "502 Bad Gateway from {origin}", false},
      {"titled page", 503, "<html><head><title>\n  Down for\tmaintenance &amp; repairs </title></head></html>",
       "503 Down for maintenance & repairs from {origin}", false},
      {"empty", 404, "", "Not Found (HTTP 404)", false},
      {"problem details", 422, R"({"title":"Invalid","detail":"name is too long"})", "name is too long", false},
      {"blank error", 400, R"({"error":"   ","title":"Bad input"})", "Bad input", true},
      {"not an object", 500, R"(["x"])", R"(["x"])", false},
      // No reason phrase: the code alone, no empty part before it.
      {"unknown code", 599, "", "HTTP 599", false},
  };
  Platform p;
  auto c = p.client();
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    p.fault({.path = "/case", .status = k.status, .body = k.body});
    json::Json ignored;
    auto r = c.getJSON(bg, c.base() + "/case", ignored);
    auto e = apiErrorOf(r);
    EXPECT_EQ(e.status, k.status);
    std::string want = k.error;
    // "{origin}" is eight bytes and is replaced with the client's base URL, the scheme and host
    // the HTML page came from.
    if (auto at = want.find("{origin}"); at != std::string::npos) want.replace(at, 8, c.base());
    EXPECT_EQ(r.error().text(), want);
    EXPECT_EQ(e.error(), want);
    EXPECT_EQ(e.explained, k.explained);
  }
}

TEST(Client, LongBodySummarisedToOneLineOf200Bytes) {
  std::string word = "abcdefghi ";
  std::string body;
  // 40 copies of a ten-byte word make 400 bytes, so the summary keeps 200 and adds "…".
  for (int i = 0; i < 40; ++i) body += word;
  std::string s = client::summarise(body);
  EXPECT_EQ(s.size(), 200 + std::string("…").size());
  EXPECT_TRUE(s.ends_with("…"));
  EXPECT_EQ(s.substr(0, 10), "abcdefghi ");
  // A cut never splits a character.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "é";  // two bytes each, 200 bytes, fits
  EXPECT_EQ(client::summarise(wide), wide);
  // 100 "é" take 200 bytes and fit. With "x" in front the body is 201 bytes, and a cut at 200
  // would split the last "é", so the cut falls at 199: "x" plus 198 bytes.
  EXPECT_EQ(client::summarise("x" + wide), "x" + wide.substr(0, 198) + "…");
  // A no-break space and an ideographic space together collapse into one ordinary space.
  EXPECT_EQ(client::summarise("a\u00a0\u3000b"), "a b");
}

TEST(Client, PaymentAndConflictBodiesFillTheirFields) {
  Platform p;
  auto c = p.client();
  json::Json ignored;
  p.fault({.path = "/pay", .status = 402,
           .body = R"({"error":"out of credit","balanceCents":-250,"billingUrl":"https://b/top-up"})"});
  auto pay = apiErrorOf(c.getJSON(bg, c.base() + "/pay", ignored));
  EXPECT_TRUE(pay.needsTopUp());
  EXPECT_EQ(pay.balanceCents, -250);
  EXPECT_EQ(pay.billingUrl, "https://b/top-up");

  // A null balance stays empty, and without a billingUrl needsTopUp is false even at 402.
  p.fault({.path = "/pay", .status = 402, .body = R"({"error":"out of credit","balanceCents":null})"});
  auto noURL = apiErrorOf(c.getJSON(bg, c.base() + "/pay", ignored));
  EXPECT_FALSE(noURL.needsTopUp());
  EXPECT_FALSE(noURL.balanceCents);

  p.fault({.path = "/conflict", .status = 409,
           .body = R"({"error":"identical","id":"rev_9","sequence":"seven","status":"running","url":"https://r/9",)"
                   R"("organizations":["a","b"]})"});
  auto conflict = apiErrorOf(c.getJSON(bg, c.base() + "/conflict", ignored));
  ASSERT_TRUE(conflict.conflicting);
  EXPECT_EQ(conflict.conflicting->id, "rev_9");
  // "seven" is a string where a number is expected, so only sequence is left at zero while id,
  // status and url are still read.
  EXPECT_EQ(conflict.conflicting->sequence, 0);  // a key of the wrong type is skipped alone
  EXPECT_EQ(conflict.conflicting->status, client::StatusRunning);
  EXPECT_EQ(conflict.revisionStatus, "running");
  EXPECT_EQ(conflict.organizations, (std::vector<std::string>{"a", "b"}));
}

TEST(Client, StreamingPathReadsRetryAfterAndIgnoresOrdinaryKeys) {
  Platform p;
  p.fault({.path = "/progress", .status = 503, .headers = {{"Retry-After", " 30 "}},
           .body = R"({"error":"busy","billingUrl":"https://b","id":"x","organizations":["o"]})"});
  auto c = p.client();
  auto req = c.newRequest(bg, "GET", "/progress").value();
  // The streaming transport returns the failed answer without turning it into an error, so
  // errorFrom reads the live response.
  auto res = c.streaming().send(req).value();
  auto err = client::errorFrom(*res);
  auto* e = err.find<APIError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status, 503);
  EXPECT_EQ(err.text(), "busy");
  // " 30 " is trimmed before parsing. billingUrl and id are present in the body but this path does
  // not read them.
  EXPECT_EQ(e->retryAfter, 30s);
  EXPECT_EQ(e->organizations, (std::vector<std::string>{"o"}));
  EXPECT_TRUE(e->billingUrl.empty());
  EXPECT_FALSE(e->conflicting);
}

TEST(Client, RetryAfterWholeSecondsOnly) {
  struct {
    std::optional<std::string_view> header;
    base::Duration want;
  } cases[] = {
      {"30", 30s},      {" 7\t", 7s}, {"0", 0s},   {"-5", 0s}, {"Wed, 21 Oct 2015 07:28:00 GMT", 0s},
      {std::nullopt, 0s}, {"", 0s},   {"1.5", 0s}, {"12abc", 0s},
  };
  for (auto& k : cases) EXPECT_EQ(client::parseRetryAfter(k.header), k.want) << k.header.value_or("(none)");
}

TEST(Client, ContractVersionRecordedAndKept) {
  Platform p;
  auto c = p.client();
  auto shared = c;  // copies share the record
  EXPECT_EQ(c.contractVersion(), "");
  // Three answers are scripted in order: one with a version, a 404 without the header, and a 2xx
  // with an empty header.
  p.fault({.path = "/v", .headers = {{"X-Tess-Contract-Version", "2026-11"}}, .body = "{}"});
  p.fault({.path = "/v", .status = 404, .body = ""});
  p.fault({.path = "/v", .headers = {{"X-Tess-Contract-Version", ""}}, .body = "{}"});
  json::Json j;
  ASSERT_TRUE(c.getJSON(bg, c.base() + "/v", j));
  EXPECT_EQ(shared.contractVersion(), "2026-11");
  EXPECT_FALSE(c.getJSON(bg, c.base() + "/v", j));
  ASSERT_TRUE(c.getJSON(bg, c.base() + "/v", j));
  // Neither the failed answer nor the empty header cleared the version recorded first.
  EXPECT_EQ(shared.contractVersion(), "2026-11");
}

TEST(Client, SuccessThatDoesNotDecodeNamesThePath) {
  Platform p;
  p.fault({.path = "/cli/me", .body = R"({"username": 42})"});
  p.fault({.path = "/cli/me", .body = "not json"});
  auto c = p.client();
  client::Identity me;
  // The "?x=1" query is dropped from the path named in the error.
  auto typed = c.getJSON(bg, c.base() + "/cli/me?x=1", me);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().text(), "decode /cli/me response: username: type must be string, but is number");
  auto syntax = c.getJSON(bg, c.base() + "/cli/me", me);
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().text().starts_with("decode /cli/me response: parse error")) << syntax.error().text();
  // A 2xx that does not parse is a decode failure, never an APIError.
  EXPECT_EQ(syntax.error().find<APIError>(), nullptr);
}

TEST(Client, SuccessCutShortIsATransportFailureNotADecodeError) {
  Platform p;
  // CutBody ends the connection partway through a 2xx body, so the failed read is returned as a
  // transport failure and no half-record is decoded.
  p.fault({.kind = Fault::Kind::CutBody, .path = "/cli/me", .body = R"({"username":"dev","email":"dev@localhost"})"});
  auto c = p.client();
  client::Identity me;
  auto r = c.getJSON(bg, c.base() + "/cli/me", me);
  ASSERT_FALSE(r);
  auto* f = r.error().find<net::TransportFailure>();
  ASSERT_NE(f, nullptr) << r.error().text();
  EXPECT_EQ(f->kind, net::FailureKind::ConnectionClosed);
}

TEST(Client, BadRequestsFailBeforeSending) {
  // Without a scheme, newRequest fails before any send is attempted.
  auto c = client::Client("localhost:8787", "t");
  EXPECT_EQ(c.newRequest(bg, "GET", "/cli/me").error().text(),
            "parse \"localhost:8787/cli/me\": missing protocol scheme");
  auto ok = client::Client("http://127.0.0.1:1", "t");
  EXPECT_FALSE(ok.newRequest(bg, "BAD METHOD", "/x"));
  // Spaces are refused both in a method and in a path.
  EXPECT_FALSE(ok.newRequest(bg, "GET", "/a b"));
}

TEST(Escape, SegmentsQueriesAndWithQuery) {
  EXPECT_EQ(client::pathEscape("feature/login page"), "feature%2Flogin%20page");
  // pathEscape escapes "/" and spaces but keeps ":" and "@". queryEscape writes a space as "+" and
  // "é" as its two UTF-8 bytes.
  EXPECT_EQ(client::pathEscape("a:b@c"), "a:b@c");
  EXPECT_EQ(client::queryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(client::withQuery("https://x/cli/services", "org=acme"), "https://x/cli/services?org=acme");
  EXPECT_EQ(client::withQuery("https://x/cli/services?retired=true", "org=acme"),
            "https://x/cli/services?retired=true&org=acme");
}

TEST(Client, SharedBetweenThreads) {
  Platform p;
  // times = -1 keeps this answer for every request to /v.
  p.fault({.path = "/v", .headers = {{"X-Tess-Contract-Version", "7"}}, .body = "{}", .times = -1});
  auto c = p.client();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        json::Json j;
        client::Identity me;
        // Each thread alternates between /v and /cli/me. Eight threads with ten requests each
        // should give 80 successes, and /v leaves version "7" recorded.
        if ((t + i) % 2 ? bool(c.getJSON(bg, c.base() + "/v", j)) : bool(c.getJSON(bg, c.base() + "/cli/me", me)))
          ++ok;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, 80);
  EXPECT_EQ(c.contractVersion(), "7");
}
