#include "base/iostreams.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>

#include "base/pseudo_terminal.h"

namespace tess::base {
namespace {

using namespace std::chrono_literals;

TEST(IOStreams, TheProcessStreamsAskTheTerminalOnceAndHonourNoColor) {
  struct Case {
    const char* noColor;  // nullptr: unset
    bool color;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"", true}, Case{"1", false}}) {
    auto child = PtyProcess::spawn([c] {
      if (c.noColor) ::setenv("NO_COLOR", c.noColor, 1);
      else ::unsetenv("NO_COLOR");
      auto io = IOStreams::system();
      std::cout << "terminal=" << io.inTerminal << io.outTerminal << io.errTerminal
                << " out=" << io.outDisplay().terminal << io.outDisplay().color
                << " err=" << io.errDisplay().terminal << io.errDisplay().color << std::endl;
      return 0;
    });
    ASSERT_TRUE(child) << child.error().text();
    auto code = child->wait(10s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    std::string want = std::string("terminal=111 out=1") + (c.color ? "1" : "0") + " err=1" + (c.color ? "1" : "0");
    EXPECT_NE(child->output().find(want), std::string::npos) << child->output();
  }
}

TEST(IOStreams, CapturedStreamsAreNoTerminalUntilSaidSo) {
  CapturedIO cap("input");
  auto io = cap.streams();
  EXPECT_FALSE(io.inTerminal || io.outTerminal || io.errTerminal);
  EXPECT_FALSE(io.outDisplay().terminal || io.outDisplay().color);
  io.outTerminal = true;
  EXPECT_TRUE(io.outDisplay().terminal && io.outDisplay().color);
  EXPECT_FALSE(io.errDisplay().terminal);
  io.noColor = true;
  EXPECT_TRUE(io.outDisplay().terminal);
  EXPECT_FALSE(io.outDisplay().color);
}

}  // namespace
}  // namespace tess::base
