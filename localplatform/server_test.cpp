/*
 * Checks an in-process Server started on port 0 by writing raw HTTP bytes over loopback sockets
 * and reading until the server closes, so status lines, headers and chunk framing are compared
 * byte for byte. dial, rawExchange, get and bodyOf form one path: connect with a receive timeout,
 * send, read to end-of-stream, then split off the body. Each test builds its own server through
 * start(), scripts faults through Script or the admin routes, and inspects State directly. The
 * last test forks the built tessary-local command and checks its stdout contract and its exit on a
 * signal.
 */
#include "localplatform/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "os/atomic_file.h"
#include "localplatform/state.h"

using namespace tess;
using namespace tess::localplatform;
using namespace std::chrono_literals;

namespace {

// Returns -1 when the connect is refused, which the stop test relies on to show that the listener
// is gone.
int dial(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};  // a broken server fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Ends only when read returns 0 (peer closed) or -1 (error or the receive timeout), so an answer
// on a kept-alive connection returns only after the timeout.
std::string readToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Sends raw bytes on a fresh connection and returns everything until the server closes.
std::string rawExchange(uint16_t port, const std::string& bytes) {
  int fd = dial(port);
  // A readable string rather than an error, so the assertions that follow fail with visible text.
  if (fd < 0) return "(no connection)";
  // A server that resets the connection mid-request must not kill the test.
  [[maybe_unused]] auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out = readToEnd(fd);
  ::close(fd);
  return out;
}

std::string get(uint16_t port, const std::string& path, const std::string& token = "") {
  // Connection: close makes the server close after answering, which is what lets readToEnd return
  // promptly.
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
  return rawExchange(port, req + "\r\n");
}

// Splits at the first blank line; for chunked answers the result still holds the chunk framing,
// and a reset before any headers gives "".
std::string bodyOf(const std::string& answer) {
  auto p = answer.find("\r\n\r\n");
  return p == std::string::npos ? "" : answer.substr(p + 4);
}

std::unique_ptr<Server> start(ServerOptions o = {}) {
  // Port 0 lets the kernel pick a free port, so tests never collide on the default port.
  o.port = 0;
  return Server::start(std::move(o)).value();
}

}  // namespace

TEST(Server, SeedAccountAnswersMeAndOrganizations) {
  auto s = start({.token = "tok"});
  // A token was supplied, so none is made up.
  EXPECT_FALSE(s->tokenMadeUp());
  auto me = nlohmann::json::parse(bodyOf(get(s->port(), "/cli/me", "tok")));
  EXPECT_EQ(me, nlohmann::json::parse(
                    R"({"username":"dev","displayName":"Local Developer","email":"dev@localhost","tokenLabel":"bootstrap"})"));
  auto orgs = nlohmann::json::parse(bodyOf(get(s->port(), "/cli/organizations", "tok")));
  EXPECT_EQ(orgs, nlohmann::json::parse(
                      R"({"organizations":[{"slug":"local","name":"Local","role":"owner","canCreateApplications":true}]})"));
}

TEST(Server, RefusalsAreWordedAndNeverFatal) {
  auto s = start({.token = "tok"});
  struct {
    std::string request;
    std::string statusLine;
    std::string body;  // substring; empty: the body must be empty
  } cases[] = {
      {"GET /cli/nothing-here HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
      {"GET /cli/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 401", "missing bearer token"},
      {"GET /cli/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer nope\r\nConnection: close\r\n\r\n", "HTTP/1.1 401",
       "invalid or revoked token"},
      {"GET /cli/me HTTP/1.1\r\nHost: x\r\nAuthorization: Basic dG9r\r\nConnection: close\r\n\r\n", "HTTP/1.1 401",
       "missing bearer token"},
      {"THIS IS NOT HTTP\r\n\r\n", "HTTP/1.1 400", "malformed request"},
      {"GET /cli/me HTTP/1.1\r\nHost: x\r\nContent-Length: banana\r\n\r\n", "HTTP/1.1 400", "malformed request"},
      {"POST /_admin/faults HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 401", "server's own token"},
      {"POST /_admin/faults HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\nContent-Length: 3\r\n"
       "Connection: close\r\n\r\n{x}",
       "HTTP/1.1 400", "not valid JSON"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::string answer = rawExchange(s->port(), c.request);
    EXPECT_TRUE(answer.starts_with(c.statusLine)) << answer;
    // An empty expectation means the refusal carries no body at all, as with the 404.
    if (c.body.empty()) {
      EXPECT_EQ(bodyOf(answer), "");
    } else {
      // Parsing without exceptions yields a discarded value on bad JSON, so the ASSERT reports the
      // answer instead of throwing.
      auto j = nlohmann::json::parse(bodyOf(answer), nullptr, false);
      ASSERT_TRUE(j.is_object()) << answer;
      EXPECT_NE(j.value("error", "").find(c.body), std::string::npos) << answer;
    }
  }
  // After every refusal the same server still answers, which shows that none of them stopped it.
  EXPECT_TRUE(get(s->port(), "/cli/me", "tok").starts_with("HTTP/1.1 200"));
}

// A deletion batch of 500 long paths in one header is an ordinary request; past
// 64 KiB of header the refusal says what was too large.
TEST(Server, TakesRequestHeadersUpTo64KiB) {
  auto s = start({.token = "tok"});
  // The first path costs 112 bytes and each further one 113 (comma, quotes, 110 letters), so 500
  // paths give 56,501 bytes of header value, under 65,536, and 600 give 67,801, over.
  auto withHeader = [&](size_t paths) {
    std::string del = "[";
    for (size_t i = 0; i < paths; i++) del += (i ? ",\"" : "\"") + std::string(110, 'p') + "\"";
    del += "]";
    return rawExchange(s->port(), "GET /cli/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n"
                                  "X-Tess-Delete: " + del + "\r\nConnection: close\r\n\r\n");
  };
  EXPECT_TRUE(withHeader(500).starts_with("HTTP/1.1 200")) << withHeader(500).substr(0, 200);
  std::string over = withHeader(600);
  EXPECT_TRUE(over.starts_with("HTTP/1.1 431")) << over.substr(0, 200);
  EXPECT_NE(bodyOf(over).find("request header larger than 65536 bytes"), std::string::npos) << over;
}

TEST(Server, KeepsConnectionsAliveAndStreamsChunks) {
  // Two pipelined requests go on one connection; the first omits Connection: close, so the server
  // must keep the connection open for the second.
  ServerOptions o{.token = "tok"};
  o.extraRoutes = [](Router& r, State&) {
    r.add(
        "GET", "/stream",
        [](Request&, Reply& rep) {
          rep.begin(200, {{"Content-Type", "application/x-ndjson"}});
          rep.chunk("{\"n\":1}\n");
          // An empty chunk must not be written as the zero-length terminator, or the stream would
          // end before the second line.
          rep.chunk("");
          rep.chunk("{\"n\":2}\n");
          rep.end();
        },
        Access::Public);
  };
  auto s = start(o);
  int fd = dial(s->port());
  std::string two = "GET /cli/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n\r\n"
                    "GET /stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  [[maybe_unused]] auto n = ::write(fd, two.data(), two.size());
  std::string out = readToEnd(fd);
  ::close(fd);
  EXPECT_NE(out.find("\"username\":\"dev\""), std::string::npos) << out;
  EXPECT_NE(out.find("Transfer-Encoding: chunked"), std::string::npos) << out;
  // 8 is the hex length of each `{"n":N}\n` line, and "0\r\n\r\n" is the terminator written by
  // end().
  EXPECT_NE(out.find("8\r\n{\"n\":1}\n\r\n8\r\n{\"n\":2}\n\r\n0\r\n\r\n"), std::string::npos) << out;
}

TEST(Server, AdminAPIScriptsFaultsAndLogsRequestsWithoutTokens) {
  auto s = start({.token = "tok"});
  // times 1 lets the fault fire once, after which the platform answers as usual.
  std::string fault = R"({"kind":"answer","method":"GET","path":"/cli/me","status":503,)"
                      R"("headers":{"Retry-After":"30"},"body":"{\"error\":\"busy\"}","times":1})";
  std::string post = "POST /_admin/faults HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\nContent-Length: " +
                     std::to_string(fault.size()) + "\r\nConnection: close\r\n\r\n" + fault;
  EXPECT_TRUE(rawExchange(s->port(), post).starts_with("HTTP/1.1 204"));
  std::string scripted = get(s->port(), "/cli/me", "tok");
  EXPECT_TRUE(scripted.starts_with("HTTP/1.1 503")) << scripted;
  EXPECT_NE(scripted.find("Retry-After: 30"), std::string::npos);
  EXPECT_TRUE(get(s->port(), "/cli/me", "tok").starts_with("HTTP/1.1 200"));  // used up

  std::string log = bodyOf(get(s->port(), "/_admin/requests", "tok"));
  // Looks for the token followed by a quote, that is, as a whole JSON string value anywhere in the
  // log.
  EXPECT_EQ(log.find("tok\""), std::string::npos) << "token text leaked into the log: " << log;
  auto j = nlohmann::json::parse(log);
  ASSERT_GE(j["requests"].size(), 3u);
  // Entry 0 is the POST to /_admin/faults, so entry 1 is the scripted GET.
  EXPECT_EQ(j["requests"][1]["target"], "/cli/me");
  EXPECT_EQ(j["requests"][1]["headers"]["Authorization"], "Bearer (hidden)");
}

TEST(Server, DelayFaultThenThePlatformsOwnAnswer) {
  auto s = start({.token = "tok"});
  // A Delay fault only postpones the answer; the route still produces its normal reply.
  s->script().add({.kind = Fault::Kind::Delay, .path = "/cli/me", .delay = 50ms});
  std::string answer = get(s->port(), "/cli/me", "tok");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_NE(answer.find("\"username\":\"dev\""), std::string::npos);
  EXPECT_EQ(s->script().take("GET", "/cli/me"), std::nullopt);  // used once
}

// Faults that alter the platform's own answer, or act while a request body arrives.
TEST(Server, FaultsCutAnswersStreamsAndUploads) {
  ServerOptions o{.token = "tok"};
  o.extraRoutes = [](Router& r, State&) {
    r.add(
        "GET", "/stream",
        [](Request&, Reply& rep) {
          rep.begin(200, {{"Content-Type", "application/x-ndjson"}});
          for (int i = 0; i < 3; ++i)
            if (!rep.chunk("{\"n\":" + std::to_string(i) + "}\n")) return;
          rep.end();
        },
        Access::Public);
    r.add(
        "POST", "/upload/{name}",
        [](Request& req, Reply& rep) { rep.send(200, {}, std::to_string(req.body.size())); }, Access::Public);
  };
  auto s = start(o);
  auto post = [&](size_t n) {
    return rawExchange(s->port(), "POST /upload/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                                      std::to_string(n) + "\r\n\r\n" + std::string(n, 'a'));
  };

  // A complete answer whose JSON stops after 10 bytes; the path as a pattern.
  s->script().add({.kind = Fault::Kind::Truncate, .path = "/cli/*", .afterBytes = 10});
  std::string cut = get(s->port(), "/cli/me", "tok");
  EXPECT_TRUE(cut.starts_with("HTTP/1.1 200")) << cut;
  EXPECT_NE(cut.find("Content-Length: 10\r\n"), std::string::npos) << cut;
  // Ten bytes of `{"username":"dev",...}` are exactly `{"username`, and Content-Length is
  // rewritten to match.
  EXPECT_EQ(bodyOf(cut), R"({"username)");

  // A stream ended cleanly in the middle of its second line.
  s->script().add({.kind = Fault::Kind::Truncate, .path = "/stream", .afterBytes = 10});
  std::string ended = get(s->port(), "/stream");
  // The first line fills 8 bytes, leaving 2 of the 10 for `{"` of the second, then the stream is
  // closed properly with the zero chunk.
  EXPECT_NE(ended.find("8\r\n{\"n\":0}\n\r\n2\r\n{\"\r\n0\r\n\r\n"), std::string::npos) << ended;

  // A stream reset there: no closing chunk.
  s->script().add({.kind = Fault::Kind::CutStream, .path = "/stream", .afterBytes = 10});
  std::string reset = get(s->port(), "/stream");
  EXPECT_NE(reset.find("8\r\n{\"n\":0}\n\r\n2\r\n{\"\r\n"), std::string::npos) << reset;
  // CutStream resets the connection at the same point, so the zero-length terminator never
  // arrives.
  EXPECT_EQ(reset.find("0\r\n\r\n"), std::string::npos) << reset;

  // A plain answer reset after 10 bytes of the length it promised.
  s->script().add({.kind = Fault::Kind::CutStream, .path = "/cli/me", .afterBytes = 10});
  std::string dropped = get(s->port(), "/cli/me", "tok");
  EXPECT_EQ(bodyOf(dropped), R"({"username)") << dropped;
  // Unlike Truncate, CutStream keeps the full promised Content-Length and then stops sending body
  // bytes after 10.
  EXPECT_EQ(dropped.find("Content-Length: 10\r\n"), std::string::npos) << dropped;

  // An upload reset once 64 KiB of its 1 MiB arrived gets no answer; a stalled one
  // gets the handler's, with the whole body.
  s->script().add({.kind = Fault::Kind::CutUpload, .method = "POST", .path = "/upload/*", .afterBytes = 64 << 10});
  // The reset comes before any answer, so readToEnd sees nothing.
  EXPECT_EQ(post(1 << 20), "");
  // The stall pauses 50 ms after 100 body bytes and then lets the rest through, so the handler
  // counts all 1,048,576 bytes.
  s->script().add({.kind = Fault::Kind::StallUpload, .path = "/upload/x", .delay = 50ms, .afterBytes = 100});
  EXPECT_EQ(bodyOf(post(1 << 20)), std::to_string(1 << 20));
  EXPECT_EQ(s->script().take("POST", "/upload/x", true), std::nullopt);  // both used
  // With both faults consumed, an upload goes through untouched.
  EXPECT_EQ(bodyOf(post(10)), "10");
}

TEST(Server, StopEndsHangingAndIdleConnections) {
  auto s = start();
  s->script().add({.kind = Fault::Kind::Hang, .path = "/hang"});
  int hanging = dial(s->port());
  int idle = dial(s->port());
  std::string req = "GET /hang HTTP/1.1\r\nHost: x\r\n\r\n";
  [[maybe_unused]] auto n = ::write(hanging, req.data(), req.size());
  // Gives the server time to read the request and reach the Hang fault before stop() runs.
  std::this_thread::sleep_for(100ms);
  s->stop();  // returns only once every connection thread is joined
  // Both connections are shut down without any answer bytes, whether a handler was waiting or the
  // connection sat idle.
  EXPECT_EQ(readToEnd(hanging), "");
  EXPECT_EQ(readToEnd(idle), "");
  ::close(hanging);
  ::close(idle);
  // The listener is closed, so a new connect is refused.
  EXPECT_EQ(dial(s->port()), -1);
}

TEST(Server, DataDirectoryKeepsStateAndOnlyTokenHashes) {
  // The process id keeps concurrent test runs from sharing one directory.
  std::string dir = ::testing::TempDir() + "tessary-local-state-" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  {
    auto s = start({.token = "first-token", .dataDir = dir});
    ASSERT_TRUE(s->state().putToken("t1", "minted-secret", "dev", "laptop"));
  }
  // The file is read after the first server has been destroyed.
  auto text = os::readFile(dir + "/state.json").value();
  EXPECT_EQ(text.find("minted-secret"), std::string::npos);
  EXPECT_EQ(text.find("first-token"), std::string::npos);
  // Only the owner bits may be set on the data directory.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  {
    auto s = start({.token = "second-token", .dataDir = dir});
    auto owner = s->state().tokenOwner("minted-secret");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->label, "laptop");
    EXPECT_FALSE(s->state().tokenOwner("first-token"));  // the bootstrap token is per start
    // A token minted in the earlier run still authorizes requests after a restart.
    EXPECT_TRUE(get(s->port(), "/cli/me", "minted-secret").starts_with("HTTP/1.1 200"));
  }
  std::filesystem::remove_all(dir);
}

// The command's contract: first line on stdout, then the made-up token; clean stop.
TEST(TessaryLocal, PrintsListeningLineAndTokenAndStopsOnSignal) {
  // TESS_BINARY_DIR is supplied by the build and points at the built tessary-local command.
  std::string bin = std::string(TESS_BINARY_DIR) + "/localplatform/tessary-local";
  struct {
    bool tokenFromEnv;
    int sig;
  } runs[] = {{false, SIGTERM}, {true, SIGINT}};
  for (auto& run : runs) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      // stdout goes to the pipe the test reads, and stderr is discarded so that only stdout is
      // checked.
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      if (run.tokenFromEnv)
        ::setenv("TESSARY_LOCAL_TOKEN", "env-token", 1);
      else
        ::unsetenv("TESSARY_LOCAL_TOKEN");
      ::execl(bin.c_str(), bin.c_str(), "--listen", "127.0.0.1:0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::string first = line;
    ASSERT_TRUE(first.starts_with("tessary-local listening on http://127.0.0.1:")) << first;
    // The port follows the last colon; stoi stops at the trailing newline.
    uint16_t port = static_cast<uint16_t>(std::stoi(first.substr(first.rfind(':') + 1)));
    std::string token = "env-token";
    if (!run.tokenFromEnv) {
      ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
      std::string second = line;
      ASSERT_TRUE(second.starts_with("token: ")) << second;
      // Drops the 7 bytes of "token: " and the final newline.
      token = second.substr(7, second.size() - 8);
      EXPECT_GE(token.size(), 32u);
    }
    EXPECT_TRUE(get(port, "/cli/me", token).starts_with("HTTP/1.1 200"));
    ::kill(pid, run.sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // After a clean exit, nothing more may have been written to stdout beyond the lines already
    // read.
    EXPECT_EQ(std::fgets(line, sizeof line, f), nullptr) << "unexpected output: " << line;
    std::fclose(f);
  }
}
