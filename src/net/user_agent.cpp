#include "net/user_agent.h"

#include <mutex>

namespace tess::net {

namespace {
std::mutex userAgentMu;
std::string& userAgentValue() {
  static std::string value = "tess";
  return value;
}
}  // namespace

void setUserAgent(std::string value) {
  std::lock_guard lock(userAgentMu);
  userAgentValue() = std::move(value);
}

std::string userAgent() {
  std::lock_guard lock(userAgentMu);
  return userAgentValue();
}

}  // namespace tess::net
