/*
 * Tests for the command framework and the exit-code rules, driven through the public interface of
 * command.h. Most tests build a fresh Tree, a root with one aliased subcommand, call execute with
 * captured streams, and then check the flag targets, the positional arguments, the error text or
 * the printed output. Completion is tested through the hidden `__complete` command, whose lines
 * are split back into candidates and the files marker. Help tests print at fixed widths and
 * compare the result against an unwrapped print and against what execute writes with and without a
 * terminal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/iostreams.h"
#include "cli/framework/command.h"
#include "cli/framework/exit_code.h"

namespace base = tess::base;
using namespace tess::cli;

namespace {

// A small tree: root with a persistent --file list and --yes, a root-only -U, and a
// subcommand with a local string flag and up to two arguments.
struct Tree {
  // Target of the persistent --file list: each time the flag is given, its value is appended, in
  // command-line order.
  std::vector<std::string> files;
  bool yes = false, update = false;
  std::string name;
  int ttl = 0;
  std::vector<std::string> got;
  // Starts at -2, a value argsLenAtDash never returns, so a test can tell "run was never called"
  // apart from -1, which means no "--".
  int dash = -2;
  // The subcommand's run lambda captures this, so a Tree must stay where it was built; a moved
  // Tree would leave the lambda writing into the old object.
  std::unique_ptr<Command> root;

  Tree() {
    root = std::make_unique<Command>();
    root->use = "tess";
    root->version = "1.0";
    root->args = noArgs();
    // Persistent, so exec sees these too: they show under exec's "Global Flags", and
    // exec->changed("file") reports them.
    root->persistentFlags().stringListVar(&files, "file", 'f', {}, "files");
    root->persistentFlags().boolVar(&yes, "yes", 'y', false, "yes");
    // Local to the root alone: under exec, -U and --update are unknown flags and are not offered
    // as suggestions.
    root->flags().boolVar(&update, "update", 'U', false, "update");
    root->run = [](Command&, const std::vector<std::string>&) -> base::Result<void> { return {}; };
    auto sub = std::make_unique<Command>();
    sub->use = "exec [app] <service>";
    sub->aliases = {"x"};
    sub->shortHelp = "Run it";
    sub->args = arbitraryArgs();
    sub->flags().stringVar(&name, "name", 'n', "", "a name");
    // No shorthand (0). The inclusive range makes set reject both -1 and a value too large for an
    // int, with the same "whole number from 0 to 3650" message.
    sub->flags().intVar(&ttl, "ttl", 0, 0, "days").range = std::pair{0, 3650};
    sub->run = [this](Command& c, const std::vector<std::string>& a) -> base::Result<void> {
      got = a;
      dash = c.argsLenAtDash();
      return {};
    };
    root->addCommand(std::move(sub));
  }

  // Each call gets new captured streams. Standard output is copied even when the run fails, and
  // the Result is returned as is, because the framework prints no errors itself.
  base::Result<void> run(std::vector<std::string> args, std::string* out = nullptr) {
    base::CapturedIO io;
    auto streams = io.streams();
    auto r = root->execute(base::Context::background(), streams, args);
    if (out) *out = io.outText();
    return r;
  }
};

}  // namespace

// Traced: "-f a.yml" is taken before the subcommand, "x" resolves by alias to exec, "--file=b.yml"
// appends, "-yn joe" sets the bool y and gives n the next word, and "web" and "db" stay
// positional. With no "--", the dash position is -1.
TEST(Command, ParsesFlagsAnywhereAndFindsSubcommand) {
  Tree t;
  ASSERT_TRUE(t.run({"-f", "a.yml", "x", "--file=b.yml", "web", "-yn", "joe", "db"}));
  EXPECT_EQ(t.files, (std::vector<std::string>{"a.yml", "b.yml"}));
  EXPECT_TRUE(t.yes);
  EXPECT_EQ(t.name, "joe");
  EXPECT_EQ(t.got, (std::vector<std::string>{"web", "db"}));
  EXPECT_EQ(t.dash, -1);
  EXPECT_TRUE(t.root->findChild("exec")->changed("file"));
  EXPECT_FALSE(t.root->findChild("exec")->changed("update"));
}

// After "--", flag-like words are positional and --yes is not set; the dash position 1 counts only
// "web", which stands before it.
TEST(Command, DashDashPositionAndValues) {
  Tree t;
  ASSERT_TRUE(t.run({"exec", "web", "--", "ls", "-la", "--yes"}));
  EXPECT_EQ(t.got, (std::vector<std::string>{"web", "ls", "-la", "--yes"}));
  EXPECT_EQ(t.dash, 1);
  EXPECT_FALSE(t.yes);
}

// An explicit false still counts as changed. A shorthand value may be attached ("-nval") or follow
// "=" ("-n=v2"), and the "=" is not part of the value.
TEST(Command, BoolFalseAndShorthandForms) {
  Tree t;
  ASSERT_TRUE(t.run({"exec", "--yes=false", "-nval"}));
  EXPECT_FALSE(t.yes);
  EXPECT_TRUE(t.root->findChild("exec")->changed("yes"));
  EXPECT_EQ(t.name, "val");
  Tree t2;
  ASSERT_TRUE(t2.run({"exec", "-n=v2"}));
  EXPECT_EQ(t2.name, "v2");
}

// Each error ends with the usage suffix of the command that was reached: exec's for bad exec
// flags, the root's for an unknown command or a bad root flag.
TEST(Command, Errors) {
  // What was typed wrong ends with how the command is typed.
  const std::string exec = "\n\nUsage: tess exec [app] <service> [flags]\nRun 'tess exec --help' for more.";
  const std::string root = "\n\nUsage: tess [command]\nRun 'tess --help' for more.";
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"exec", "-U"}, "unknown shorthand flag: 'U' in -U" + exec},
      // A root-only flag is not suggested where it does not apply.
      {{"exec", "--update"}, "unknown flag: --update" + exec},
      {{"exec", "--nmae"}, "unknown flag: --nmae\n\nDid you mean this?\n\t--name" + exec},
      {{"nope"}, "unknown command \"nope\" for \"tess\"" + root},
      // An alias counts, and so does the start of a name.
      {{"xx"}, "unknown command \"xx\" for \"tess\"\n\nDid you mean this?\n\tx" + root},
      {{"exe"}, "unknown command \"exe\" for \"tess\"\n\nDid you mean this?\n\texec\n\tx" + root},
      {{"exec", "--ttl", "99999999999"},
       "invalid argument \"99999999999\" for \"--ttl\" flag: expected a whole number from 0 to 3650" + exec},
      {{"exec", "--ttl", "-1"},
       "invalid argument \"-1\" for \"--ttl\" flag: expected a whole number from 0 to 3650" + exec},
      {{"exec", "--name"}, "flag needs an argument: --name" + exec},
      {{"--yes=maybe"}, "invalid argument \"maybe\" for \"--yes\" flag: expected true or false" + root},
      // The handler's own refusal is its own.
      {{"completion", "tcsh"}, "no completion for shell \"tcsh\": choose bash, zsh or fish"},
  };
  // A fresh Tree for each case, because flag targets and their changed marks persist in a Tree
  // across runs.
  for (auto& c : cases) {
    Tree t;
    auto r = t.run(c.args);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
  }
}

// --version prints the root's use and version. Help is reachable both as `help exec` and as `x
// --help` through the alias. Each completion script has to call back into `__complete`.
TEST(Command, HelpVersionAndCompletion) {
  Tree t;
  std::string out;
  ASSERT_TRUE(t.run({"--version"}, &out));
  EXPECT_EQ(out, "tess version 1.0\n");
  ASSERT_TRUE(t.run({"help", "exec"}, &out));
  EXPECT_NE(out.find("Usage:\n  tess exec [app] <service> [flags]"), std::string::npos) << out;
  EXPECT_NE(out.find("Aliases:\n  exec, x"), std::string::npos);
  EXPECT_NE(out.find("Global Flags:\n  -f, --file strings"), std::string::npos) << out;
  ASSERT_TRUE(t.run({"x", "--help"}, &out));
  EXPECT_NE(out.find("-n, --name string"), std::string::npos);
  // The scripts ask the program; what they offer is completeWords' answer.
  for (const char* shell : {"bash", "zsh", "fish"}) {
    ASSERT_TRUE(t.run({"completion", shell}, &out));
    EXPECT_NE(out.find(" __complete "), std::string::npos) << shell;
  }
  // The --yes before the word is parsed on the way. Only exec starts with "e", and it comes with
  // its short help after a tab.
  ASSERT_TRUE(t.run({"__complete", "--yes", "e"}, &out));
  EXPECT_EQ(out, "exec\tRun it\n:nofiles\n");
}

// Candidates are compared as sorted sets of the text before any tab. Each case uses a fresh Tree,
// because completion parses the given flags into their targets.
TEST(Completion, WalksTheLineAsTheParserDoes) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> values;  // before any tab
    bool files;
  } cases[] = {
      {{""}, {"exec", "help", "completion"}, false},
      // The value of a flag is never the command.
      {{"-f", ""}, {}, false},
      {{"--file", "exec", ""}, {"exec", "help", "completion"}, false},
      {{"--file=", ""}, {"exec", "help", "completion"}, false},
      {{"x", "-n", "exec", ""}, {}, false},
      {{"x", "--n"}, {"--name"}, false},
      // Given flags are not offered again; a list flag may be.
      {{"x", "-y", "--"}, {"--file", "--help", "--name", "--ttl"}, false},
      {{"completion", ""}, {"bash", "zsh", "fish"}, false},
      {{"completion", "bash", ""}, {}, false},
      {{"help", ""}, {"exec", "completion"}, false},
      {{"help", "exec", ""}, {}, false},
      {{"exec", "--", ""}, {}, false},
      {{"nope", ""}, {}, false},
  };
  // Words follow "__complete" just as they would follow the program name, the last word being the
  // one under the cursor.
  for (auto& c : cases) {
    Tree fresh;
    std::string out;
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    ASSERT_TRUE(fresh.run(args, &out));
    std::vector<std::string> got;
    bool files = false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line == ":files") files = true;
      else if (line != ":nofiles") got.push_back(line.substr(0, line.find('\t')));
    }
    std::sort(got.begin(), got.end());
    auto want = c.values;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << fmt::format("{}", fmt::join(c.words, " "));
    EXPECT_EQ(files, c.files) << fmt::format("{}", fmt::join(c.words, " "));
  }
  // A flag that takes a path leaves its value to the shell's file names.
  Tree t;
  // lookup returns the stored Flag itself, so marking it as a path after registration changes how
  // its value is completed.
  t.root->persistentFlags().lookup("file")->pathValue = true;
  std::string out;
  ASSERT_TRUE(t.run({"__complete", "-f", ""}, &out));
  EXPECT_EQ(out, ":files\n");
}

// The targets start with stale values, so the checks show that a flag not given leaves its
// optional empty instead of keeping what it held before. An empty "--app" value is still a given
// value.
TEST(Command, OptionalTargetsStayEmptyUntilGiven) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> app;
    std::optional<bool> dryRun;
  };
  for (const Case& c : {Case{{}, std::nullopt, std::nullopt}, Case{{"--app", ""}, "", std::nullopt},
                        Case{{"--app=shop", "--dry-run"}, "shop", true},
                        Case{{"--dry-run=false"}, std::nullopt, false}}) {
    std::optional<std::string> app = "stale";
    std::optional<bool> dryRun = true;
    Command cmd;
    cmd.use = "deploy";
    auto& f = cmd.flags();
    f.stringVar(&app, "app", 0, "the application");
    f.boolVar(&dryRun, "dry-run", 0, "only the plan");
    EXPECT_TRUE(f.lookup("app")->takesValue());
    EXPECT_FALSE(f.lookup("dry-run")->takesValue());
    cmd.run = [](Command&, const std::vector<std::string>&) -> base::Result<void> { return {}; };
    base::CapturedIO io;
    auto streams = io.streams();
    ASSERT_TRUE(cmd.execute(base::Context::background(), streams, c.args));
    EXPECT_EQ(app, c.app);
    EXPECT_EQ(dryRun, c.dryRun);
  }
  // An optional bool has no value placeholder and no default, so its help line is just the name
  // and the text.
  std::optional<bool> flag;
  Command cmd;
  cmd.use = "t";
  cmd.flags().boolVar(&flag, "flag", 0, "a flag");
  std::ostringstream help;
  cmd.printHelp(help);
  EXPECT_NE(help.str().find("      --flag   a flag\n"), std::string::npos) << help.str();
}

// Checks the exit code across result kinds: no error, a plain error, a coded error, and a coded
// error the system would truncate to 0. It then checks them again after the root context is
// cancelled with errTerminated, when only an explicit code still wins over 143, and after a cancel
// with errInterrupted, which leaves success at 0.
TEST(ExitCode, Rules) {
  auto root = base::Context::background().withCancel();
  base::Result<void> ok;
  base::Result<void> failed = base::failf("boom");
  base::Result<void> coded = base::fail(exitError(130, base::Error("cancelled")));
  EXPECT_EQ(exitCode(root, ok), 0);
  EXPECT_EQ(exitCode(root, failed), 1);
  EXPECT_EQ(exitCode(root, coded), 130);
  // A remote status the system would cut to 0 still fails.
  EXPECT_EQ(exitCode(root, base::fail(exitError(256, base::Error("the command exited with status 256")))), 1);
  root.cancel(errTerminated);
  EXPECT_EQ(exitCode(root, ok), 143);  // success after SIGTERM still reports the signal
  EXPECT_EQ(exitCode(root, failed), 143);
  EXPECT_EQ(exitCode(root, coded), 130);
  auto interrupted = base::Context::background().withCancel();
  interrupted.cancel(errInterrupted);
  EXPECT_EQ(exitCode(interrupted, ok), 0);
}

// Help fits the width it is given, breaking only between words, and a backquoted
// word in a flag's text names the flag's value.
TEST(Help, FillsTheWidthOnWordBoundariesWithValuePlaceholders) {
  std::string onInterrupt, app;
  bool detach = false;
  Command cmd;
  cmd.use = "deploy";
  cmd.longHelp =
      "Load the local compose project, package every build context into a\n"
      "compressed tarball, and upload it as a new immutable deployment of\n"
      "https://example.invalid/a/very/long/address/that/fits/on/no/line/of/forty/columns\n\n"
      "  tess deploy --detach          an indented example keeps its line\n"
      "  detach     stops the watch. The deploy carries on. Exits 0.\n";
  cmd.example =
      "  # Deploy, and cancel the rollout when the job that runs it is stopped\n"
      "  tess deploy --detach --on-interrupt terminate --app shop";
  cmd.flags().stringVar(&onInterrupt, "on-interrupt", 0, "",
                        "the `answer` a second Ctrl-C, or a signal with no terminal, runs: detach or terminate");
  cmd.flags().stringVar(&app, "app", 0, "", "application slug (default: `app:` in .tess.yml, else the directory name)");
  cmd.flags().boolVar(&detach, "detach", 0, false, "return once the upload is accepted, without following it");
  cmd.run = [](Command&, const std::vector<std::string>&) -> base::Result<void> { return {}; };

  // Splitting on whitespace and comparing the word sequences shows that wrapping only moves line
  // breaks.
  auto words = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
      if (w != "#") out.push_back(w);  // a comment's mark, again on each of its lines
    return out;
  };
  std::ostringstream unwrapped;
  // A width of 100000 acts as an unwrapped reference that no line reaches.
  cmd.printHelp(unwrapped, 100000);
  for (int columns : {40, 80, 120}) {
    SCOPED_TRACE(columns);
    std::ostringstream help;
    cmd.printHelp(help, columns);
    // The same words in the same order: nothing cut, nothing lost.
    EXPECT_EQ(words(help.str()), words(unwrapped.str()));
    std::istringstream lines(help.str());
    for (std::string line; std::getline(lines, line);) {
      // An address and an example's command are never broken.
      if (line.find("https://") == std::string::npos && !line.starts_with("  tess deploy --detach --on")) {
        EXPECT_LE(int(line.size()), columns) << line;
      }
    }
    EXPECT_NE(help.str().find("      --on-interrupt answer"), std::string::npos) << help.str();
    EXPECT_NE(help.str().find("\n  tess deploy --detach --on-interrupt terminate --app shop\n"), std::string::npos);
    EXPECT_EQ(help.str().find("`answer`"), std::string::npos);
    EXPECT_NE(help.str().find("--app string"), std::string::npos) << help.str();
    EXPECT_NE(help.str().find("`app:`"), std::string::npos);
    // An indented line keeps its own line, or where it does not fit its text column.
    EXPECT_NE(help.str().find(columns > 60 ? "\n  tess deploy --detach          an indented example keeps its line\n"
                                           : "\n  tess deploy --detach\n      an indented example keeps its line\n"),
              std::string::npos)
        << help.str();
    EXPECT_NE(help.str().find(columns > 60 ? "\n  detach     stops the watch. The deploy carries on. Exits 0.\n"
                                           : "\n  detach     stops the watch. The deploy\n             carries on. Exits 0.\n"),
              std::string::npos)
        << help.str();
  }
  // Without a terminal help is as wide as a classic one.
  base::CapturedIO io;
  auto streams = io.streams();
  // CapturedIO is not a terminal here, so --help output must match a print at 80 columns.
  ASSERT_TRUE(cmd.execute(base::Context::background(), streams, {"--help"}));
  std::ostringstream at80;
  cmd.printHelp(at80, 80);
  EXPECT_EQ(io.outText(), at80.str());
  // On a terminal, its width.
  base::CapturedIO tty;
  auto ttyStreams = tty.streams();
  // terminalColumns ignores its argument and reports 44, so execute must wrap --help to exactly
  // that width.
  ttyStreams.outTerminal = true;
  ttyStreams.terminalColumns = [](int) { return 44; };
  ASSERT_TRUE(cmd.execute(base::Context::background(), ttyStreams, {"--help"}));
  std::ostringstream at44;
  cmd.printHelp(at44, 44);
  EXPECT_EQ(tty.outText(), at44.str());
}
