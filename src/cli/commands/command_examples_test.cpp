#include <gtest/gtest.h>

#include <sstream>

#include "base/iostreams.h"
#include "cli/commands/root.h"
#include "cli/framework/environment.h"

namespace tess::cli {
namespace {

void visible(Command& cmd, std::vector<Command*>& out) {
  out.push_back(&cmd);
  for (auto& c : cmd.commands())
    if (!c->hidden) visible(*c, out);
}

// The words of an example line as the shell would pass them (quotes aside), up to a
// redirection.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) {
    if (w == ">" || w == "|") break;
    out.push_back(w);
  }
  return out;
}

// Every command shows how it is used, and each example runs as written: its
// commands exist, its flags are theirs, and it passes their argument rules.
TEST(Examples, EveryCommandHasThemAndTheyParse) {
  base::CapturedIO io;
  Environment env(io.streams());
  auto root = newRootCmd(env, {"dev", "none", "now"});
  auto streams = io.streams();
  ASSERT_TRUE(root->execute(base::Context::background(), streams, {"help"}));  // adds help and completion

  std::vector<Command*> all;
  visible(*root, all);
  for (Command* cmd : all) {
    SCOPED_TRACE(cmd->commandPath());
    EXPECT_FALSE(cmd->example.empty());
    std::istringstream lines(cmd->example);
    for (std::string line; std::getline(lines, line);) {
      auto w = words(line);
      if (w.empty() || w[0] != "tess") continue;
      SCOPED_TRACE(line);
      Command* at = root.get();
      std::vector<std::string> positional;
      bool dash = false;
      for (size_t i = 1; i < w.size(); ++i) {
        const std::string& word = w[i];
        if (dash) {
          positional.push_back(word);
        } else if (word == "--") {
          dash = true;
        } else if (word.starts_with("--")) {
          std::string name = word.substr(2, word.find('=') - 2);
          Flag* f = at->flag(name);
          ASSERT_NE(f, nullptr) << "--" << name << " is not a flag of " << at->commandPath();
          if (f->takesValue() && word.find('=') == std::string::npos) ++i;
        } else if (word.size() == 2 && word[0] == '-') {
          Flag* f = at->shorthandFlag(word[1]);
          ASSERT_NE(f, nullptr) << word << " is not a flag of " << at->commandPath();
          if (f->takesValue()) ++i;
        } else if (Command* child = positional.empty() ? at->findChild(word) : nullptr) {
          at = child;
        } else {
          positional.push_back(word);
        }
      }
      if (at->args) {
        EXPECT_TRUE(at->args(*at, positional)) << at->commandPath();
      }
    }
  }
}

}  // namespace
}  // namespace tess::cli
