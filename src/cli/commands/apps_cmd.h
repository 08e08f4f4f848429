// tess apps: the organizations, applications and deployments of the account as a tree.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/iostreams.h"
#include "tessclient/client/records.h"

namespace tess::cli {

class Environment;

struct AppNode {
  client::Application app;
  std::vector<client::Deployment> deployments;  // those kept under the filter
};

struct OrgNode {
  client::Organization org;
  std::vector<AppNode> apps;
};

// Everything matching the filter (case-insensitive, any part of a name) and whatever
// it hangs off. Applications of organizations not listed are dropped.
std::vector<OrgNode> buildTree(const std::vector<client::Organization>& orgs,
                               const std::vector<client::Application>& apps, std::string_view filter);
// The tree on out; failure links are made as `display` allows.
void printTree(std::ostream& out, base::Display display, const std::vector<OrgNode>& nodes);
// The status reason wrapped to 72 columns, then the failure reference and its link.
std::vector<std::string> reason(base::Display display, const client::Deployment& d);
std::vector<std::string> databaseLines(const client::Deployment& d);
// Greedy fill at white space; a word wider than width stands alone.
std::vector<std::string> wrap(std::string_view text, size_t width);
// The kept tree as an array of organizations, each with its applications and
// the kept deployments, in the platform's keys.
json::Json treeJSON(const std::vector<OrgNode>& nodes);
// A 404 the platform did not explain means it has no /cli API at all.
base::Error unsupported(const Environment& env, const base::Error& err);

}  // namespace tess::cli
