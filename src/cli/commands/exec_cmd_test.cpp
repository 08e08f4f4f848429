#include "cli/commands/exec_cmd.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

namespace tess::cli {
namespace {

TEST(ExecCmd, WantTTYNeedsBothStreamsOnATerminalUnlessForced) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  int term = slave, pipe = pipeFds[1];
  struct Case {
    int in, out;
    bool force, never, want;
  };
  for (auto c : {Case{term, term, false, false, true}, Case{term, pipe, false, false, false},
                 Case{pipe, term, false, false, false}, Case{-1, term, false, false, false},
                 Case{pipe, pipe, true, false, true}, Case{term, term, false, true, false},
                 Case{term, term, true, true, false}})
    EXPECT_EQ(wantTTY(c.in, c.out, c.force, c.never), c.want) << c.in << " " << c.out << " " << c.force << c.never;
  for (int fd : {master, slave, pipeFds[0], pipeFds[1]}) ::close(fd);
}

}  // namespace
}  // namespace tess::cli
