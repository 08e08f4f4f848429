// A sandbox and tessary-local with one application already running: shop, in the
// organization local, deployment main, whose web service was built from a two-step
// Dockerfile. Revisions are made through the admin API at full speed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "admin_api.h"
#include "harness.h"

namespace tess::e2e {

struct RunningApp {
  Sandbox box;
  LocalPlatform lp;

  RunningApp() {
    box.env["TESS_TOKEN"] = lp.token();
    platformRequest(lp, "PUT", "/_admin/simulation",
                    R"({"queueMs":0,"stepMs":0,"builtMs":0,"rolloutMs":0,"healthyAfterMs":0})");
    createApp("shop", "local");
  }

  void createApp(const std::string& slug, const std::string& org) {
    auto created = platformRequest(lp, "POST", "/cli/applications",
                                   nlohmann::json{{"slug", slug}, {"organization", org}}.dump());
    EXPECT_EQ(created.status, 201) << created.body;
    auto rev = platformRequest(
        lp, "POST", "/_admin/revisions",
        nlohmann::json{{"app", slug},
                       {"org", org},
                       {"deployment", "main"},
                       {"services", {{{"name", "web"}, {"dockerfile", "FROM alpine\nRUN make\n"}, {"ports", {8080}}}}}}
            .dump());
    EXPECT_EQ(rev.status, 201) << rev.body;
  }

  void addOrganization(const std::string& slug, const std::string& role = "owner") {
    EXPECT_EQ(platformRequest(lp, "POST", "/_admin/organizations",
                              nlohmann::json{{"slug", slug}, {"role", role}}.dump())
                  .status,
              204);
  }

  void fault(const nlohmann::json& f) { EXPECT_EQ(platformRequest(lp, "POST", "/_admin/faults", f.dump()).status, 204); }

  // Targets of the requests to paths ending so.
  std::vector<std::string> targets(const std::string& suffix) const {
    std::vector<std::string> out;
    for (auto& r : platformRequests(lp)) {
      std::string t = r["target"];
      if (t.substr(0, t.find('?')).ends_with(suffix)) out.push_back(t);
    }
    return out;
  }
};

}  // namespace tess::e2e
