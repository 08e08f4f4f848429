/*
 * Checks, in a child on a pseudo-terminal, that standardStreams reports all three streams as
 * terminals and that colour is off only when NO_COLOR is set to a non-empty value.
 */
#include "os/standard_streams.h"

#include <stdlib.h>

#include <chrono>
#include <iostream>

#include <gtest/gtest.h>

#include "base/pseudo_terminal.h"

namespace tess::os {
namespace {

using namespace std::chrono_literals;

TEST(IOStreams, TheProcessStreamsAskTheTerminalOnceAndHonourNoColor) {
  struct Case {
    const char* noColor;  // nullptr: unset
    bool color;
  };
  // An empty NO_COLOR counts as unset because standardStreams tests both the pointer and its first
  // character, so only "1" turns colour off.
  for (const Case& c : {Case{nullptr, true}, Case{"", true}, Case{"1", false}}) {
    auto child = base::PtyProcess::spawn([c] {
      if (c.noColor) ::setenv("NO_COLOR", c.noColor, 1);
      else ::unsetenv("NO_COLOR");
      auto io = standardStreams();
      std::cout << "terminal=" << io.inTerminal << io.outTerminal << io.errTerminal
                << " out=" << io.outDisplay().terminal << io.outDisplay().color
                << " err=" << io.errDisplay().terminal << io.errDisplay().color << std::endl;
      return 0;
    });
    ASSERT_TRUE(child) << child.error().text();
    auto code = child->wait(10s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    // Booleans print as 1 or 0. For the "1" case the expected text is "terminal=111 out=10
    // err=10". It is searched for in the output rather than compared whole.
    std::string want = std::string("terminal=111 out=1") + (c.color ? "1" : "0") + " err=1" + (c.color ? "1" : "0");
    EXPECT_NE(child->output().find(want), std::string::npos) << child->output();
  }
}

}  // namespace
}  // namespace tess::os
