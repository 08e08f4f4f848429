/*
 * Checks that captured streams start as no terminal, that marking out as a terminal grants both
 * terminal and colour, and that noColor then removes colour only.
 */
#include "base/iostreams.h"

#include <gtest/gtest.h>

namespace tess::base {
namespace {

TEST(IOStreams, CapturedStreamsAreNoTerminalUntilSaidSo) {
  CapturedIO cap("input");
  auto io = cap.streams();
  EXPECT_FALSE(io.inTerminal || io.outTerminal || io.errTerminal);
  EXPECT_FALSE(io.outDisplay().terminal || io.outDisplay().color);
  io.outTerminal = true;
  EXPECT_TRUE(io.outDisplay().terminal && io.outDisplay().color);
  // Marking out as a terminal leaves err's display untouched.
  EXPECT_FALSE(io.errDisplay().terminal);
  io.noColor = true;
  EXPECT_TRUE(io.outDisplay().terminal);
  EXPECT_FALSE(io.outDisplay().color);
}

}  // namespace
}  // namespace tess::base
