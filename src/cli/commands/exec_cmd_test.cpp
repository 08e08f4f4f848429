/*
 * Table tests for the two pure helpers of tess exec: wantTTY's choice of a terminal from the state
 * of the streams and the -t and -T flags, and splitExecArgs' division of the words at the position
 * of "--".
 */
#include "cli/commands/exec_cmd.h"

#include <gtest/gtest.h>

namespace tess::cli {
namespace {

// The last case passes both -t and -T, and never wins.
TEST(ExecCmd, WantTTYNeedsBothStreamsOnATerminalUnlessForced) {
  struct Case {
    bool in, out, force, never, want;
  };
  for (auto c : {Case{true, true, false, false, true}, Case{true, false, false, false, false},
                 Case{false, true, false, false, false}, Case{false, false, false, false, false},
                 Case{false, false, true, false, true}, Case{true, true, false, true, false},
                 Case{true, true, true, true, false}})
    EXPECT_EQ(wantTTY(c.in, c.out, c.force, c.never), c.want) << c.in << c.out << c.force << c.never;
}

TEST(ExecCmd, SplitsTheWordsAtTheDash) {
  struct Case {
    int dash;
    std::vector<std::string> args, positional, command;
  };
  // Dash 0 puts every word in the command; a dash equal to the word count leaves the command
  // empty.
  for (const Case& c : std::initializer_list<Case>{
           {-1, {"web", "ls"}, {"web", "ls"}, {}},
           {1, {"web", "ls", "-la"}, {"web"}, {"ls", "-la"}},
           {2, {"shop", "web"}, {"shop", "web"}, {}},
           {0, {"ls"}, {}, {"ls"}},
       }) {
    auto words = splitExecArgs(c.dash, c.args);
    EXPECT_EQ(words.positional, c.positional) << c.dash;
    EXPECT_EQ(words.command, c.command) << c.dash;
  }
}

}  // namespace
}  // namespace tess::cli
