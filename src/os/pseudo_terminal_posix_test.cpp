/*
 * Runs a function as a child on a pseudo-terminal, types a line into it, and checks that the reply
 * comes back in the output and that the function's return value becomes the exit code.
 */
#include "os/pseudo_terminal.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

namespace tess::os {
namespace {

using namespace base;

using namespace std::chrono_literals;

TEST(PtyProcess, ChildSeesATerminalEchoesInputAndReportsItsExit) {
  auto child = PtyProcess::spawn([] {
    // Returning 3, unlike the 7 below, means a standard stream is not a terminal.
    if (!::isatty(0) || !::isatty(1)) return 3;
    std::string line;
    std::getline(std::cin, line);
    std::cout << "got<" << line << ">" << std::endl;
    return 7;
  });
  ASSERT_TRUE(child) << child.error().text();
  ASSERT_TRUE(child->write("hello\n"));
  EXPECT_TRUE(child->readUntil("got<hello>", 10s)) << child->output();
  auto code = child->wait(10s);
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, 7);
  // The terminal's own echo of what was typed comes first.
  EXPECT_LT(child->output().find("hello"), child->output().find("got<"));
}

}  // namespace
}  // namespace tess::os
