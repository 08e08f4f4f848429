// Debian's chromium, headless, driven over its DevTools pipe: open a page, evaluate
// JavaScript in it, take a screenshot. Enough for a test to watch a page change
// without reloading it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tess::e2e {

class HeadlessBrowser {
public:
  // The browser's path, or none when it is not installed.
  static std::optional<std::string> find();

  HeadlessBrowser();
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;

  // Opens a tab at the URL; false when the browser did not answer.
  bool open(const std::string& url);
  // The value of the expression in the open tab (null when it threw).
  nlohmann::json evaluate(const std::string& expression);
  // A PNG of the tab's viewport, written to `path`.
  bool screenshot(const std::filesystem::path& path);

private:
  nlohmann::json call(const std::string& method, nlohmann::json params, bool inTab);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  int nextId_ = 1;
  std::string session_;
  std::string pending_;
  std::filesystem::path profile_;
};

}  // namespace tess::e2e
