// Owns a file descriptor and closes it on the way out (a close whose failure
// matters, after writing a file, is made and checked by hand).
#pragma once

#include <utility>

namespace tess::os {

// Closes fd, whatever comes of it.
void closeDescriptor(int fd);

class UniqueFd {
public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) closeDescriptor(fd_);
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

}  // namespace tess::os
