// The command shell as a user meets it: help, version, exit codes, global options and
// the project file.
#include <gtest/gtest.h>

#include "harness.h"

using tess::e2e::Sandbox;

TEST(Shell, HelpVersionAndCompletion) {
  Sandbox box;
  // No arguments prints the top-level help and exits 0.
  auto help = box.tess({});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Tessary"), std::string::npos);
  EXPECT_NE(help.out.find("deploy "), std::string::npos);

  auto version = box.tess({"version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with position 0 checks only whether the output starts with "tess ".
  EXPECT_EQ(version.out.rfind("tess ", 0), 0u);
  EXPECT_NE(version.out.find(" (commit "), std::string::npos);
  EXPECT_NE(version.out.find(", built "), std::string::npos);
  // substr(5) drops the five characters "tess ", so --version must print "tess version " followed
  // by the rest of the version line.
  EXPECT_EQ(box.tess({"--version"}).out, "tess version " + version.out.substr(5));

  auto bash = box.tess({"completion", "bash"});
  EXPECT_EQ(bash.exitCode, 0);
  EXPECT_NE(bash.out.find("complete -F"), std::string::npos);
  // The script is valid bash.
  box.write("c.sh", bash.out);
  // bash -n parses the script without running it, so a syntax error fails the exit code.
  EXPECT_EQ(box.run("/bin/bash", {"-n", (box.work / "c.sh").string()}).exitCode, 0);
}

TEST(Shell, FailuresPrintOnceAndExitOne) {
  Sandbox box;
  auto usage = [](const std::string& path, const std::string& use) {
    // Builds the trailer that usage errors end with: a blank line, the Usage line, and a hint
    // naming the command's own path.
    return "\n\nUsage: " + use + "\nRun '" + path + " --help' for more.\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--bogus"}, "tess: unknown flag: --bogus" + usage("tess", "tess [command]")},
      {{"deploy", "-U"}, "tess: unknown shorthand flag: 'U' in -U" + usage("tess deploy", "tess deploy [flags]")},
      {{"--channel", "dev"},
       "tess: --channel says where an update comes from; ask for one with `tess -U --channel dev` or `tess update "
       "--channel dev`\n"},
      {{"frobnicate"}, "tess: unknown command \"frobnicate\" for \"tess\"" + usage("tess", "tess [command]")},
      // Mistakes within two edits, or the start of a name, get a suggestion.
      {{"deploi"},
       "tess: unknown command \"deploi\" for \"tess\"\n\nDid you mean this?\n\tdeploy" +
           usage("tess", "tess [command]")},
      {{"service", "crate"},
       "tess: unknown command \"crate\" for \"tess service\"\n\nDid you mean this?\n\tcreate" +
           usage("tess service", "tess service [command]")},
      {{"deploy", "--detatch"},
       "tess: unknown flag: --detatch\n\nDid you mean this?\n\t--detach" + usage("tess deploy", "tess deploy [flags]")},
      {{"who"},
       "tess: unknown command \"who\" for \"tess\"\n\nDid you mean this?\n\twhoami" + usage("tess", "tess [command]")},
      {{"help", "whoam"},
       "tess: unknown help topic \"whoam\"\n\nDid you mean this?\n\twhoami\n\nRun 'tess --help' for usage.\n"},
      {{"token", "create", "--ttl-days", "99999999999"},
       "tess: invalid argument \"99999999999\" for \"--ttl-days\" flag: expected a whole number from 0 to 3650" +
           usage("tess token create", "tess token create [flags]")},
  };
  // Each case must exit 1 with exactly this standard error and an empty standard output, so the
  // message is printed once and never doubled onto stdout.
  for (auto& c : cases) {
    auto o = box.tess(c.args);
    EXPECT_EQ(o.exitCode, 1) << c.err;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
}

TEST(Shell, MalformedProjectFileFailsEveryCommand) {
  Sandbox box;
  box.write(".tess.yml", "app: shop\nflies: compose.yml\n");
  // Both version and a bare invocation fail, so the project file is read before any command runs,
  // help included.
  for (std::vector<std::string> args : {std::vector<std::string>{"version"}, std::vector<std::string>{}}) {
    auto o = box.tess(args);
    EXPECT_EQ(o.exitCode, 1);
    // Only the start is compared, with the file's absolute path under the sandbox's working
    // directory.
    EXPECT_EQ(o.err.rfind("tess: parse " + (box.work / ".tess.yml").string() + ": line 2: unknown key \"flies\"", 0),
              0u)
        << o.err;
  }
  // A missing --config file is an error; no file anywhere is not.
  auto missing = box.tess({"version", "--config", "nope.yml"});
  // An explicitly named --config path is echoed as typed, relative.
  EXPECT_EQ(missing.err, "tess: read nope.yml: no such file or directory\n");
}

TEST(Shell, StagingAndEndpointConflict) {
  Sandbox box;
  auto o = box.tess({"--staging", "--endpoint", "http://x", "version"});
  EXPECT_EQ(o.exitCode, 1);
  // The conflict is refused before the command runs, with exit 1.
  EXPECT_EQ(o.err, "tess: --staging and --endpoint both set an endpoint; pass one or the other\n");
  // TESS_ENDPOINT is no conflict for --staging.
  auto env = box.tess({"--staging", "version"}, {.env = {{"TESS_ENDPOINT", "http://x"}}});
  // The environment variable only sets a default, so --staging may override it without an error.
  EXPECT_EQ(env.exitCode, 0) << env.err;
}
