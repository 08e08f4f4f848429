/*
 * Holds one table of example invocations keyed by command path, and copies each entry into the
 * example field of the matching command while walking the command tree from the root. A command's
 * path is the names of its ancestors below the root and its own name, joined by single spaces, so
 * "service create" reaches the create command under service. A command with no table entry keeps
 * whatever example it already had, and a key that matches no command is simply never read.
 */
#include "cli/commands/command_examples.h"

#include <map>
#include <string>

namespace tess::cli {

namespace {

// By command path without "tess"; "" is the root.
const std::map<std::string, std::string>& examples() {
  // A function-local static builds the map once, on first call, and every later call returns the
  // same object. Each value is the indented text shown under Examples, where lines starting with
  // '#' explain the line after them. A key must match the command path exactly, including the
  // single space between parent and child, or that example is silently left off its command.
  static const std::map<std::string, std::string> table = {
      {"",
       "  # Deploy the compose project of this repository\n"
       "  tess deploy\n"
       "  # Follow the output of its web service\n"
       "  tess logs web\n"
       "  # Replace tess with the newest build\n"
       "  tess -U"},
      {"version", "  tess version"},
      {"login",
       "  # Paste a token minted on the platform\n"
       "  tess login\n"
       "  # Approve this machine in a browser instead of pasting a token\n"
       "  tess login --device\n"
       "  # Sign in to the staging platform, which keeps its own token\n"
       "  tess --staging login"},
      {"logout",
       "  # Forget the token stored for this endpoint\n"
       "  tess logout\n"
       "  # Revoke every stored token on its platform, then forget them all\n"
       "  tess logout --all --revoke"},
      {"deploy",
       "  # Deploy this repository's compose project; the branch names the deployment\n"
       "  tess deploy\n"
       "  # Show the plan without uploading anything\n"
       "  tess deploy --dry-run\n"
       "  # Deploy one service to the deployment staging, and return once it is accepted\n"
       "  tess deploy --service web --deployment staging --detach\n"
       "  # Deploy, then sync local file changes into the running containers until Ctrl-C\n"
       "  tess deploy --watch\n"
       "  # In a CI job: create what is missing, cancel the rollout if the job is stopped,\n"
       "  # and print one JSON object for the next step\n"
       "  tess deploy --yes --on-interrupt terminate --json"},
      {"compose",
       "  tess compose\n"
       "  tess compose --service web --service worker\n"
       "  tess compose -f compose.prod.yaml"},
      {"apps",
       "  tess apps\n"
       "  # Only what matches shop, without the deployment names\n"
       "  tess apps shop --deployments=false"},
      {"service",
       "  tess service create postgres:17 db\n"
       "  tess service bind db --app shop\n"
       "  tess service list"},
      {"service create",
       "  # A PostgreSQL 17 database named db\n"
       "  tess service create postgres:17 db\n"
       "  # The engine this release picks, in the organization acme\n"
       "  tess service create db --org acme"},
      {"service list",
       "  tess service list\n"
       "  # Destroyed services that can still be restored\n"
       "  tess service list --retired"},
      {"service show", "  tess service show db\n  tess service show db --json"},
      {"service engines", "  tess service engines"},
      {"service bind",
       "  # The application of this directory receives db's variables on its next deploy\n"
       "  tess service bind db\n"
       "  tess service bind db --app shop"},
      {"service unbind", "  tess service unbind db --app shop"},
      {"service refresh", "  tess service refresh db --deployment feature-x"},
      {"service database-mode",
       "  # Every branch deployment gets its own copy of the database\n"
       "  tess service database-mode db branch_copies\n"
       "  # Every deployment reads the one database\n"
       "  tess service database-mode db shared"},
      {"service destroy",
       "  tess service destroy db\n"
       "  # Even though applications are still bound to it\n"
       "  tess service destroy db --force"},
      {"service restore", "  tess service restore db"},
      {"token",
       "  tess token create --app shop --label ci\n"
       "  tess token list\n"
       "  tess token revoke tok_3f9a1c"},
      {"token create",
       "  # A token for one application, for its CI\n"
       "  tess token create --app shop --label ci\n"
       "  # A token for every application of the organization acme, for 90 days\n"
       "  tess token create --org acme --organization --ttl-days 90"},
      {"token list", "  tess token list\n  tess token list --json"},
      {"token revoke", "  tess token revoke tok_3f9a1c"},
      {"token rotate", "  tess token rotate tok_3f9a1c"},
      {"whoami", "  tess whoami\n  tess --staging whoami"},
      {"balance",
       "  tess balance\n"
       "  # One organization, its rate over the last three days\n"
       "  tess balance --org acme --hours 72"},
      {"limits", "  tess limits\n  tess limits --org acme --json"},
      {"start",
       "  # The deployment of this branch\n"
       "  tess start\n"
       "  tess start feature-x --app shop --detach"},
      {"stop",
       "  # The deployment of this branch\n"
       "  tess stop\n"
       "  tess stop feature-x --app shop"},
      {"resize",
       "  tess resize web --cpus 0.5 --memory 512M\n"
       "  # Back to the limits of the compose file\n"
       "  tess resize web --reset"},
      {"logs",
       "  tess logs web\n"
       "  # From now on, into a file\n"
       "  tess logs web --tail 0 > web.log"},
      {"exec",
       "  # A shell in the web service\n"
       "  tess exec web\n"
       "  tess exec web -- ls -la /app\n"
       "  # In the worker service of the application shop\n"
       "  tess exec shop worker -- python manage.py migrate"},
      {"update",
       "  tess update\n"
       "  # Move to the builds of the dev channel\n"
       "  tess update --channel dev"},
  };
  return table;
}

// Recursive walk: the root is looked up under "", a direct child under its name alone, and
// anything deeper under its parent's path, a space and its name. For example, "" leads to
// "service", which leads to "service bind". Every child is visited, hidden ones included.
void attach(Command& cmd, const std::string& path) {
  if (auto it = examples().find(path); it != examples().end()) cmd.example = it->second;
  // The conditional keeps a leading space off the paths of the root's direct children.
  for (auto& c : cmd.commands()) attach(*c, path.empty() ? c->name() : path + " " + c->name());
}

}  // namespace

// Only commands already in the tree when this runs receive examples, so it must come after every
// subcommand has been added.
void attachExamples(Command& root) { attach(root, ""); }

}  // namespace tess::cli
