/*
 * Builds and prints the `tess apps` tree of organizations, applications and deployments. runApps
 * fetches organizations, then applications, while a status line runs. buildTree then filters and
 * sorts them into OrgNode and AppNode values. The result goes either through treeJSON to printJSON
 * or to printTree, which adds the lines from reason and databaseLines under each deployment. A 404
 * the platform left unexplained is reworded by unsupported to name the endpoint. newAppsCmd keeps
 * its options in a shared_ptr that the run closure captures, so the flag targets outlive the
 * function that registers them.
 */
#include "cli/commands/apps_cmd.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/ascii_case.h"
#include "base/text_format.h"
#include "base/trim_space.h"
#include "cli/commands/commands.h"
#include "cli/commands/human_bytes.h"
#include "cli/framework/json_output.h"
#include "cli/framework/environment.h"
#include "cli/commands/resolve.h"
#include "tessclient/client/applications.h"
#include "tessclient/client/overview.h"
#include "ui/link.h"
#include "ui/spinner.h"
#include "ui/safe_text.h"

namespace tess::cli {

namespace {

// Tree glyphs: a branch with later siblings, the last branch, and the two three-column indents put
// under an item that does or does not have a later sibling. Because the indents are the same
// width, children line up either way.
constexpr const char* kBranch = "\u251c\u2500\u2500";
constexpr const char* kLastBranch = "\u2514\u2500\u2500";
constexpr const char* kContinuation = "\u2502  ";
constexpr const char* kBlank = "   ";

}  // namespace

std::vector<OrgNode> buildTree(const std::vector<client::Organization>& orgs,
                               const std::vector<client::Application>& apps, std::string_view filter) {
  // The filter is trimmed and lowercased once, and every name is lowercased too, so matching is a
  // case-insensitive substring test. An empty filter keeps everything. For example, " WEB "
  // becomes "web", which also matches "web-preview".
  std::string f = base::lower(base::trimSpace(filter));
  auto contains = [&](std::string_view name) { return f.empty() || base::lower(name).find(f) != std::string::npos; };
  // Applications are grouped by organization slug as pointers into `apps`. An application whose
  // organization is not in `orgs` is never looked up, so it never appears.
  std::map<std::string, std::vector<const client::Application*>> byOrg;
  for (auto& a : apps) byOrg[a.organization].push_back(&a);
  std::vector<OrgNode> out;
  for (auto& org : orgs) {
    bool orgMatches = contains(org.slug) || contains(org.name);
    // operator[] creates an empty group for an organization without applications, so that
    // organization can still be kept when it matches.
    auto& group = byOrg[org.slug];
    // Applications are ordered by slug; the stable sort keeps input order among equal slugs.
    std::stable_sort(group.begin(), group.end(),
                     [](const client::Application* a, const client::Application* b) { return a->slug < b->slug; });
    OrgNode node{org, {}};
    for (auto* a : group) {
      // A match on the organization carries down, so every application under it is kept with all
      // of its deployments.
      bool appMatches = orgMatches || contains(a->slug) || contains(a->name);
      AppNode an{*a, {}};
      for (auto& d : a->deployments)
        if (appMatches || contains(d.name)) an.deployments.push_back(d);
      std::stable_sort(an.deployments.begin(), an.deployments.end(),
                       [](const client::Deployment& x, const client::Deployment& y) { return x.name < y.name; });
      if (appMatches || !an.deployments.empty()) node.apps.push_back(std::move(an));
    }
    if (orgMatches || !node.apps.empty()) out.push_back(std::move(node));
  }
  return out;
}

// Greedy fill: words are added to the current line while the line plus one space plus the word
// fits in width. Otherwise the line is pushed and the word starts a new one, unsplit even if it is
// wider than width. With width 5, "tiny  enormousword x" gives "tiny", "enormousword", "x".
std::vector<std::string> wrap(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && base::isSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !base::isSpace(text[i])) ++i;
    // Only trailing white space was left, so no word remains.
    if (start == i) break;
    std::string_view word = text.substr(start, i - start);
    // The 1 counts the single space that joins the word to the line; runs of white space in the
    // input collapse to that one space.
    if (!line.empty() && line.size() + 1 + word.size() <= width) {
      line += ' ';
      line += word;
      continue;
    }
    // The first word of the text arrives with an empty line, so nothing is pushed before it.
    if (!line.empty()) lines.push_back(std::move(line));
    line = std::string(word);
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> reason(base::Display display, const client::Deployment& d) {
  // The reason is trimmed and passed through ui::safeText before wrapping, so the 72-column limit
  // applies to the text as printed.
  std::vector<std::string> lines = wrap(ui::safeText(base::trimSpace(d.statusReason)), 72);
  if (d.failure)
    lines.push_back(fmt::format("{} \u2014 {}", ui::safeText(d.failure->reference),
                                ui::linkTo(display, d.failure->url, d.failure->url)));
  return lines;
}

// One line per database, chosen by its kind. Any kind other than "shared", "pending" or "copy"
// prints as plain "main". A copy shows when it was made and its size through humanBytes, where
// 2048 bytes prints as "2.0 KiB".
std::vector<std::string> databaseLines(const client::Deployment& d) {
  std::vector<std::string> lines;
  for (auto& db : d.databases) {
    if (db.kind == "shared")
      lines.push_back(ui::safeText(fmt::format("db {}: main (shared)", db.service)));
    else if (db.kind == "pending")
      lines.push_back(ui::safeText(fmt::format("db {}: copy comes with the next deploy", db.service)));
    else if (db.kind == "copy")
      lines.push_back(ui::safeText(
          fmt::format("db {}: copy of main, made {}, {}", db.service, db.copiedAt, humanBytes(db.sizeBytes))));
    else
      lines.push_back(ui::safeText(fmt::format("db {}: main", db.service)));
  }
  return lines;
}

void printTree(std::ostream& out, base::Display display, const std::vector<OrgNode>& nodes) {
  for (auto& org : nodes) {
    out << ui::safeText(fmt::format("{}  ({})\n", org.org.slug, org.org.role));
    // An organization with no kept applications still gets a closing branch so its line is not
    // left bare.
    if (org.apps.empty()) out << kLastBranch << " (no applications)\n";
    for (size_t i = 0; i < org.apps.size(); ++i) {
      auto& app = org.apps[i];
      bool lastApp = i + 1 == org.apps.size();
      // The sequence suffix appears only when the application reports a current sequence.
      std::string seq = app.app.currentSeq ? fmt::format("  (seq {})", *app.app.currentSeq) : "";
      out << ui::safeText(fmt::format("{} {}{}\n", lastApp ? kLastBranch : kBranch, app.app.slug, seq));
      // Lines under a non-last application carry a vertical bar so the branch to the next
      // application stays visible. Lines under the last one get blanks instead.
      const char* appIndent = lastApp ? kBlank : kContinuation;
      for (size_t k = 0; k < app.deployments.size(); ++k) {
        auto& d = app.deployments[k];
        bool lastDep = k + 1 == app.deployments.size();
        // An empty status drops both the status and the "#sequence" suffix, as for "pr-1" in the
        // tests.
        std::string status = d.status.empty() ? "" : fmt::format("  {} (#{})", d.status, d.sequence);
        out << ui::safeText(fmt::format("{} {} {}{}\n", appIndent, lastDep ? kLastBranch : kBranch, d.name, status));
        const char* depIndent = lastDep ? kBlank : kContinuation;
        auto under = reason(display, d);
        // Detail lines sit two indents deep: the failure reason and link first, then the database
        // lines.
        for (auto& l : databaseLines(d)) under.push_back(l);
        for (auto& l : under) out << fmt::format("{} {} {}\n", appIndent, depIndent, l);
      }
    }
  }
  out.flush();
}

// Only an APIError with status 404 and no explanation from the platform is reworded; any other
// error is returned unchanged.
base::Error unsupported(const Environment& env, const base::Error& err) {
  auto* api = err.find<client::APIError>();
  if (api && api->status == 404 && !api->explained)
    return base::Error::withCause(
        fmt::format("{} has no /cli API \u2014 `tess apps` needs a newer platform", env.options.endpoint), err);
  return err;
}

json::Json treeJSON(const std::vector<OrgNode>& nodes) {
  json::Json doc = json::Json::array();
  for (auto& org : nodes) {
    // Each organization and application is serialized through its own JSON conversion. The
    // "deployments" key is then overwritten, so the document holds only the deployments the filter
    // kept.
    json::Json o = org.org;
    o["applications"] = json::Json::array();
    for (auto& app : org.apps) {
      json::Json a = app.app;
      a["deployments"] = app.deployments;
      o["applications"].push_back(std::move(a));
    }
    doc.push_back(std::move(o));
  }
  return doc;
}

namespace {

struct AppsOptions {
  // Passed to client::applications as the request's choice of whether to include deployments.
  bool deployments = true;
  bool json = false;
  std::string filter;  // the argument
};

base::Result<void> runApps(const base::Context& ctx, const AppsOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  auto& out = *env.io.out;
  // With --json standard output carries the document alone.
  auto line = o.json ? env.errSpinner("Fetching your organizations") : env.outSpinner("Fetching your organizations");
  auto orgs = client::organizations(ctx, cl);
  // The status line is stopped before returning so the error is not printed into a running line.
  if (!orgs) {
    line->stop();
    return base::fail(unsupported(env, orgs.error()));
  }
  line->label("Fetching applications");
  auto apps = client::applications(ctx, cl, o.deployments);
  // Stopped before any output, so the tree or the error never interleaves with the status line.
  line->stop();
  if (!apps) return base::fail(unsupported(env, apps.error()));
  auto tree = buildTree(*orgs, *apps, o.filter);
  // An empty tree is an error only under a filter. Without one, JSON prints an empty array and
  // text prints the "No organizations" line below.
  if (tree.empty() && !o.filter.empty()) return base::failf("nothing matching {}", base::quote(o.filter));
  if (o.json) {
    printJSON(out, treeJSON(tree));
    return {};
  }
  if (!tree.empty()) {
    printTree(out, env.io.outDisplay(), tree);
    return {};
  }
  out << ui::safeText(fmt::format("No organizations on {}\n", cl.base())) << std::flush;
  return {};
}

}  // namespace

std::unique_ptr<Command> newAppsCmd(Environment& env) {
  // Shared with the run closure, which outlives this function; the flag parser writes into these
  // fields.
  auto o = std::make_shared<AppsOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "apps [filter]";
  cmd->shortHelp = "Show your organizations, applications and deployments as a tree";
  cmd->longHelp =
      "Print every organization you belong to, the applications in each, and the\n"
      "deployment names those applications carry.\n\n"
      "An optional filter narrows the tree: anything matching at any level is kept\n"
      "along with whatever it hangs off, so filtering by a deployment name still\n"
      "shows you which application and organization it belongs to. Matching is\n"
      "case-insensitive on any part of the name.";
  cmd->args = maximumNArgs(1);
  cmd->flags().boolVar(&o->deployments, "deployments", 0, true, "include each application's deployment names");
  addJSONFlag(*cmd, &o->json);
  cmd->run = [o, &env](Command& self, const std::vector<std::string>& args) {
    // maximumNArgs(1) allows at most one argument; none means no filter.
    o->filter = args.empty() ? "" : args[0];
    return runApps(self.context(), *o, env);
  };
  return cmd;
}

}  // namespace tess::cli
