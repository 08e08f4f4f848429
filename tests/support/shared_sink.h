// A string sink that an animation thread and a test can share: the thread writes
// through an ostream over it, the test reads and waits for what was written.
#pragma once

#include <unistd.h>

#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace tess::testing {

class SharedSink : public std::streambuf {
public:
  std::string text() {
    std::lock_guard l(mu_);
    return text_;
  }
  size_t count(std::string_view what) {
    auto t = text();
    size_t n = 0;
    for (size_t p = t.find(what); p != std::string::npos; p = t.find(what, p + what.size())) ++n;
    return n;
  }
  // Waits (bounded, so that a broken writer fails instead of hanging) until `what`
  // has been written n times.
  bool waitCount(std::string_view what, size_t n) {
    for (int i = 0; i < 5000; ++i) {
      if (count(what) >= n) return true;
      ::usleep(1000);
    }
    return false;
  }
  bool waitFor(std::string_view what) { return waitCount(what, 1); }

protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      std::lock_guard l(mu_);
      text_.push_back(char(c));
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard l(mu_);
    text_.append(s, size_t(n));
    return n;
  }

private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace tess::testing
