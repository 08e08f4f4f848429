// Completion as a user meets it: the generated script loaded into the real bash, zsh
// and fish from Debian, completing a line against the real binary; values from the
// compose project and from tessary-local.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "admin_api.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;

bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A sandbox whose PATH finds this build's tess, with the examples project beside it.
struct ShellBox {
  Sandbox box;
  fs::path project;

  ShellBox() {
    fs::create_directories(box.work / "bin");
    fs::create_symlink(TESS_BIN, box.work / "bin" / "tess");
    box.env["PATH"] = (box.work / "bin").string() + ":/usr/bin:/bin";
    project = box.work / "shop";
    fs::copy(fs::path(TESS_SOURCE_DIR) / "examples", project, fs::copy_options::recursive);
    box.write("shop/notes.txt", "");
    for (const char* shell : {"bash", "zsh", "fish"}) {
      auto script = box.tess({"completion", shell});
      EXPECT_EQ(script.exitCode, 0) << script.err;
      box.write(std::string("completion.") + shell, script.out);
    }
  }

  std::string script(const char* shell) const { return (box.work / (std::string("completion.") + shell)).string(); }

  // The candidates bash offers for `line` (the cursor at its end), one a line.
  Outcome bash(const std::string& line) {
    std::string prog =
        "source /usr/share/bash-completion/bash_completion; source " + script("bash") +
        "; COMP_LINE=\"$1\"; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<\"$COMP_LINE\";"
        " [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1));"
        " _tess tess \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\";"
        " printf '%s\\n' \"${COMPREPLY[@]}\"";
    return box.run("/bin/bash", {"-c", prog, "bash", line}, {.cwd = project});
  }

  // zsh completes only in an interactive shell on a terminal: one runs in a zsh
  // pseudo-terminal (zpty) with compinit, the script loaded, and compadd and _files
  // wrapped to show what they were handed; Tab is typed after the line.
  Outcome zsh(const std::string& line) {
    box.write("zsh-hooks", R"(PS1=''
autoload -U compinit
compinit -u -D
compadd() { local -a __h; builtin compadd -A __h "$@"; print -rl -- '<<' $__h '>>'; builtin compadd "$@"; }
autoload +X _files
_files() { print -rl -- '<<' '<files>' '>>'; }
)");
    // The hooks are sourced, so the terminal's echo of what was typed holds no marker.
    box.write("zsh-driver", R"(zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "source $1; source $2"
zpty -wn z "$3"$'\t'
all= idle=0
# Until the completion answered and went quiet, or 30 seconds passed.
while (( SECONDS < 30 )) && [[ $all != *'>>'* || idle -lt 5 ]]; do
  if zpty -rt z chunk; then all+=$chunk; idle=0; else sleep 0.1; (( idle++ )); fi
done
zpty -d z
print -r -- "${all//$'\r'/}"
)");
    Outcome o = box.run("/usr/bin/zsh",
                        {"-f", (box.work / "zsh-driver").string(), (box.work / "zsh-hooks").string(), script("zsh"),
                         line},
                        {.cwd = project});
    // What was offered: the lines between "<<" and ">>", the terminal's echo left out.
    std::string offered;
    for (size_t open = 0; (open = o.out.find("<<\n", open)) != std::string::npos;) {
      size_t close = o.out.find(">>", open);
      if (close == std::string::npos) break;
      offered += o.out.substr(open + 3, close - open - 3);
      open = close;
    }
    o.out = offered;
    return o;
  }

  // fish completes the line itself with `complete -C`.
  Outcome fish(const std::string& line) {
    return box.run("/usr/bin/fish", {"--no-config", "-c", "source " + script("fish") + "; complete -C $argv[1]", line},
                   {.cwd = project});
  }
};

#define REQUIRE_SHELLS()                                                                                 \
  if (!fs::exists("/usr/bin/zsh") || !fs::exists("/usr/bin/fish") ||                                    \
      !fs::exists("/usr/share/bash-completion/bash_completion"))                                         \
  GTEST_SKIP() << "bash-completion, zsh and fish are installed by scripts/install-deps"

TEST(Completion, RealShellsCompleteCommandsFlagsAndValues) {
  REQUIRE_SHELLS();
  ShellBox s;
  struct Case {
    std::string line;
    std::vector<std::string> want;     // candidates every shell offers (fish: before its tab)
    std::vector<std::string> notWant;  // candidates none may offer
  } cases[] = {
      {"tess dep", {"deploy"}, {"logs"}},
      {"tess token cr", {"create"}, {}},
      {"tess deploy --det", {"--detach"}, {}},
      // A flag's value is not a command; after it, the root's commands again.
      {"tess --config ", {"compose.yaml", "notes.txt"}, {"deploy"}},
      {"tess -f no", {"notes.txt"}, {"deploy"}},
      {"tess --org deploy ", {"deploy", "logs"}, {"--detach"}},
      {"tess completion ", {"bash", "zsh", "fish"}, {"deploy"}},
      {"tess help lo", {"login", "logout", "logs"}, {"deploy"}},
      {"tess help e", {"environment", "exit-codes", "exec"}, {"deploy"}},
      {"tess logs ", {"web", "worker"}, {"deploy", "notes.txt"}},
      {"tess exec web ", {"web", "worker"}, {}},
      {"tess deploy --service w", {"web", "worker"}, {}},
      {"tess deploy --on-interrupt ", {"detach", "terminate"}, {"deploy", "notes.txt"}},
      {"tess update --channel ", {"stable", "dev"}, {"notes.txt"}},
      {"tess -U --channel d", {"dev"}, {"deploy"}},
      {"tess service database-mode db ", {"branch_copies", "shared"}, {"notes.txt"}},
  };
  for (auto& c : cases) {
    for (const char* shell : {"bash", "zsh", "fish"}) {
      Outcome o = std::string(shell) == "bash" ? s.bash(c.line) : std::string(shell) == "zsh" ? s.zsh(c.line)
                                                                                               : s.fish(c.line);
      SCOPED_TRACE(std::string(shell) + ": " + c.line + "\n" + o.out + o.err);
      EXPECT_EQ(o.exitCode, 0);
      // fish once printed a "test: Missing argument" per condition; no shell says anything.
      EXPECT_EQ(o.err, "");
      std::string offered;
      std::string rest = o.out;
      for (size_t nl; (nl = rest.find('\n')) != std::string::npos; rest.erase(0, nl + 1)) {
        std::string line = rest.substr(0, nl);
        // fish's "value<tab>description".
        line = line.substr(0, line.find('\t'));
        offered += line + "\n";
      }
      if (std::string(shell) == "zsh" && offered == "<files>\n") {
        // zsh hands file names to its own _files: that the script asked for them is the point.
        for (auto& w : c.want) EXPECT_TRUE(w.find('.') != std::string::npos) << w;
        continue;
      }
      for (auto& w : c.want) EXPECT_TRUE(hasLine(offered, w)) << w;
      for (auto& w : c.notWant) EXPECT_FALSE(hasLine(offered, w)) << w;
    }
  }
}

TEST(Completion, DeploymentsAndApplicationsFromThePlatformWhereATokenExists) {
  if (!LocalPlatform::available()) GTEST_SKIP() << "tessary-local was not built";
  ShellBox s;
  LocalPlatform lp;
  s.box.env["TESS_ENDPOINT"] = lp.url();
  auto complete = [&](std::vector<std::string> words) {
    words.insert(words.begin(), "__complete");
    return s.box.tess(words, {.cwd = s.project});
  };
  // No token: nothing asked, nothing said.
  auto none = complete({"start", ""});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, ":nofiles\n");
  EXPECT_EQ(none.err, "");
  EXPECT_TRUE(platformRequests(lp).empty());

  s.box.env["TESS_TOKEN"] = lp.token();
  ASSERT_EQ(platformRequest(lp, "PUT", "/_admin/simulation",
                            R"({"queueMs": 0, "stepMs": 0, "builtMs": 0, "rolloutMs": 0, "healthyAfterMs": 0})")
                .status,
            200);
  auto deployed = s.box.tess({"deploy", "--yes", "--deployment", "main", "--no-wait-health"}, {.cwd = s.project});
  ASSERT_EQ(deployed.exitCode, 0) << deployed.all();
  EXPECT_TRUE(hasLine(complete({"stop", ""}).out, "main\tshop"));
  EXPECT_TRUE(hasLine(complete({"logs", "--app", "sh"}).out, "shop\tlocal"));
  EXPECT_TRUE(hasLine(complete({"deploy", "--deployment=m"}).out, "--deployment=main\tshop"));

  // What only the platform knows, for the commands that take it; deployments of the
  // application of this directory alone.
  ASSERT_EQ(s.box.tess({"deploy", "--yes", "--app", "other", "--deployment", "elsewhere", "--no-wait-health"},
                       {.cwd = s.project})
                .exitCode,
            0);
  auto created = s.box.tess({"service", "create", "postgres:17", "db"});
  ASSERT_EQ(created.exitCode, 0) << created.all();
  auto minted = s.box.tess({"token", "create", "--label", "ci-box", "--unscoped"});
  ASSERT_EQ(minted.exitCode, 0) << minted.all();
  auto listed = s.box.tess({"token", "list", "--json"});
  auto tokens = nlohmann::json::parse(listed.out);
  std::string tokenID;
  for (auto& t : tokens)
    if (t.value("label", "") == "ci-box") tokenID = t["id"];
  ASSERT_FALSE(tokenID.empty()) << listed.out;
  s.box.write("profiled/compose.yaml",
              "services:\n  web: {image: nginx}\n  debug: {image: busybox, profiles: [tools, debug]}\n");
  struct Case {
    std::vector<std::string> words;
    std::string want, notWant;
    std::filesystem::path cwd;
  };
  for (const Case& c : std::vector<Case>{
           {{"stop", ""}, "main\tshop", "elsewhere\tother", s.project},
           {{"stop", "--app", "other", ""}, "elsewhere\tother", "main\tshop", s.project},
           {{"service", "show", ""}, "db\tpostgres:17", "", {}},
           {{"service", "destroy", "d"}, "db\tpostgres:17", "", {}},
           {{"service", "create", "post"}, "postgres:17", "", {}},
           {{"token", "revoke", ""}, tokenID + "\tci-box", "", {}},
           {{"deploy", "--profile", ""}, "debug", "web", s.box.work / "profiled"},
           {{"deploy", "--profile", "t"}, "tools", "debug", s.box.work / "profiled"},
       }) {
    auto o = s.box.tess([&] {
      std::vector<std::string> w{"__complete"};
      w.insert(w.end(), c.words.begin(), c.words.end());
      return w;
    }(), {.cwd = c.cwd.empty() ? s.box.work : c.cwd});
    SCOPED_TRACE(c.words.front() + " " + c.words[1] + "\n" + o.out + o.err);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(has(o.out, c.want + "\n") || has(o.out, c.want + "\t"));
    if (!c.notWant.empty()) {
      EXPECT_FALSE(has(o.out, c.notWant));
    }
  }

  // A platform that does not answer in time costs a bounded wait and says nothing.
  std::string hang = R"({"kind":"hang","path":"/cli/applications","times":-1})";
  ASSERT_EQ(platformRequest(lp, "POST", "/_admin/faults", hang).status, 204);
  auto slow = complete({"start", ""});
  EXPECT_EQ(slow.exitCode, 0);
  EXPECT_EQ(slow.out, ":nofiles\n");
  EXPECT_EQ(slow.err, "");
}

}  // namespace
}  // namespace tess::e2e
