// The examples project copied into a sandbox beside a running tessary-local, with
// the platform's token in the environment: the fixture of the deploy tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin_api.h"
#include "harness.h"

namespace tess::e2e {

struct DeployBox {
  Sandbox box;
  LocalPlatform lp;
  std::filesystem::path dir;

  DeployBox() {
    dir = box.work / "shop";
    std::filesystem::copy(std::filesystem::path(TESS_SOURCE_DIR) / "examples", dir,
                          std::filesystem::copy_options::recursive);
    box.env["TESS_TOKEN"] = lp.token();
  }

  Outcome deploy(std::vector<std::string> args, RunOptions opts = {}) {
    args.insert(args.begin(), {"deploy", "--endpoint", lp.url()});
    if (opts.cwd.empty()) opts.cwd = dir;
    return box.tess(std::move(args), opts);
  }

  void writeProject(const std::string& text) { box.write("shop/.tess.yml", text); }

  void pace(const std::string& json) { ASSERT_EQ(platformRequest(lp, "PUT", "/_admin/simulation", json).status, 200); }

  // Requests of one kind the platform saw, e.g. "POST /applications/shop/bundle".
  int seen(const std::string& method, const std::string& targetPrefix) const {
    int n = 0;
    for (auto& r : platformRequests(lp))
      n += r["method"] == method && r["target"].get<std::string>().starts_with(targetPrefix);
    return n;
  }

  nlohmann::json application(const std::string& slug) const {
    return platformRequest(lp, "GET", "/cli/applications/" + slug).json();
  }
};

}  // namespace tess::e2e
