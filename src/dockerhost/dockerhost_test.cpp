#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "dockerhost/engine_address.h"
#include "dockerhost/preflight.h"

namespace tess::dockerhost {
namespace {

TEST(EngineAddress, FromDockerHost) {
  struct Case {
    std::string in;
    EngineAddress want;
  };
  const Case ok[] = {
      {"", {"unix", "/var/run/docker.sock"}},
      {"tcp://10.0.0.5:2375", {"tcp", "10.0.0.5:2375"}},
      {"http://engine:2375/", {"tcp", "engine:2375"}},
      {"unix:///run/user/1000/docker.sock", {"unix", "/run/user/1000/docker.sock"}},
  };
  for (const auto& c : ok) {
    auto a = engineAddress(c.in);
    ASSERT_TRUE(a) << c.in << ": " << a.error().text();
    EXPECT_EQ(*a, c.want) << c.in;
  }
  for (auto bad : {"ssh://host", "tcp://", "unix://", "npipe:////./pipe/x", "/var/run/docker.sock"})
    EXPECT_FALSE(engineAddress(bad)) << bad;
}

// A one-shot engine on a Unix socket that answers every request with `status`.
class FakeEngine {
public:
  explicit FakeEngine(int status) {
    dir_ = std::filesystem::temp_directory_path() / ("tess-engine-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "docker.sock").string();
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    path_.copy(sa.sun_path, sizeof sa.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    thread_ = std::thread([this, status] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string req;
      while (req.find("\r\n\r\n") == std::string::npos) {
        auto n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, n);
      }
      request_ = req;
      auto answer = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
      (void)!write(c, answer.data(), answer.size());
      close(c);
    });
  }
  ~FakeEngine() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    std::filesystem::remove_all(dir_);
  }
  std::string host() const { return "unix://" + path_; }
  const std::string& request() const { return request_; }

private:
  std::filesystem::path dir_;
  std::string path_;
  int fd_ = -1;
  std::thread thread_;
  std::string request_;
};

TEST(Preflight, AnyAnswerCountsEvenAnError) {
  FakeEngine engine(500);
  EXPECT_TRUE(preflight(base::Context::background(), engine.host()));
  EXPECT_NE(engine.request().find("GET /_ping "), std::string::npos) << engine.request();
}

TEST(Preflight, NoEngineOrBadAddressDoesNotAnswer) {
  auto ctx = base::Context::background();
  EXPECT_FALSE(preflight(ctx, "unix:///nonexistent/tess/docker.sock"));
  EXPECT_FALSE(preflight(ctx, "ssh://host"));
}

}  // namespace
}  // namespace tess::dockerhost
