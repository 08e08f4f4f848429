// An engine on a Unix socket, as Linux runs it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "dockerhost/preflight.h"

namespace tess::dockerhost {
namespace {

// A one-shot engine on a Unix socket that answers every request with `status`.
class FakeEngine {
public:
  // The folder name carries the process id, so separate test processes never share a socket file.
  explicit FakeEngine(int status) {
    dir_ = std::filesystem::temp_directory_path() / ("tess-engine-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "docker.sock").string();
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Copies at most one byte less than the field; the zeroed struct supplies the terminator.
    path_.copy(sa.sun_path, sizeof sa.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    // Serves one connection only: reads until the blank line that ends the headers, keeps the
    // request, replies with `status` and a two-byte body, and closes.
    thread_ = std::thread([this, status] {
      int c = accept(fd_, nullptr, nullptr);
      // The destructor's shutdown makes accept fail when no client ever connected, letting the
      // thread end.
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
    // Shutting down first wakes a thread still blocked in accept, so the join below returns.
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

}  // namespace
}  // namespace tess::dockerhost
