/*
 * Table tests for the resize flag parsers, the request builder, cpuText and printResize, each
 * comparing exact values or exact message text. Each table row holds either an expected result or
 * an expected error, and an empty error string marks a row that must be accepted.
 */
#include "cli/commands/resize_cmd.h"

#include <gtest/gtest.h>

#include <sstream>

#include "json/json_field.h"

namespace tess::cli {
namespace {

TEST(ParseCPUs, ValuesAndErrors) {
  struct Case {
    std::string in;
    int64_t nanos;     // when accepted
    std::string err;   // else the message
  };
  // The rows cover rounding (half a nanocore rounds up to 1), exponent input and the million-core
  // ceiling from both sides. They also cover input that parses but is refused: NaN, infinity, and
  // 1e999, which overflows double.
  const Case cases[] = {
      {"0.5", 500'000'000, ""},
      {" 2 ", 2'000'000'000, ""},
      {"2.0000000005", 2'000'000'001, ""},
      {"0.0000000005", 1, ""},
      {"1e-3", 1'000'000, ""},
      {"1000000", 1'000'000'000'000'000, ""},
      {"abc", 0, "--cpus \"abc\" is not a number of cores, such as 0.5 or 2"},
      {"NaN", 0, "--cpus \"NaN\" is not a number of cores, such as 0.5 or 2"},
      {"1e999", 0, "--cpus \"1e999\" is not a number of cores, such as 0.5 or 2"},
      {"inf", 0, "--cpus \"inf\" is not a number of cores, such as 0.5 or 2"},
      {"-1", 0, "--cpus \"-1\" must be more than zero"},
      {"0", 0, "--cpus \"0\" must be more than zero"},
      {"1000001", 0, "--cpus \"1000001\" is too large"},
      {"0.0000000001", 0, "--cpus \"0.0000000001\" is too small"},
  };
  for (auto& c : cases) {
    auto r = parseCPUs(c.in);
    if (c.err.empty()) {
      // ASSERT stops the test at the first row that should pass but is rejected, printing the
      // input and the message.
      ASSERT_TRUE(r) << c.in << ": " << r.error().text();
      EXPECT_EQ(*r, c.nanos) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().text(), c.err);
    }
  }
}

TEST(ParseMemory, ValuesAndErrors) {
  struct Case {
    std::string in;
    int64_t bytes;
    std::string err;
  };
  // Units are powers of 1024 however they are spelled, so 512M, 512mib and 512 MB are one value.
  // 1.5 rounds to 2 bytes, while 0.4 is below one byte. 1e3, -1G and 1T fail the pattern. The last
  // rows pin the ceiling: 4294967296G is 2^32 times 2^30, exactly 2^62.
  const Case cases[] = {
      {"512M", 536'870'912, ""},
      {"512mib", 536'870'912, ""},
      {"512 MB", 536'870'912, ""},
      {"0.5g", 536'870'912, ""},
      {"100", 100, ""},
      {"1.5", 2, ""},
      {"2Ki", 2048, ""},
      {"4611686018427387904", 4611686018427387904, ""},
      {"0.4", 0, "--memory \"0.4\" must be more than zero"},
      {"1e3", 0, "--memory \"1e3\" is not a size, such as 512M or 2G"},
      {"-1G", 0, "--memory \"-1G\" is not a size, such as 512M or 2G"},
      {"1T", 0, "--memory \"1T\" is not a size, such as 512M or 2G"},
      {"4294967296G", 4611686018427387904, ""},  // 2^62 itself
      {"4294967297G", 0, "--memory \"4294967297G\" is too large"},
  };
  for (auto& c : cases) {
    auto r = parseMemory(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().text();
      EXPECT_EQ(*r, c.bytes) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().text(), c.err);
    }
  }
}

TEST(BuildResizeRequest, FlagRulesAndBody) {
  auto bad = buildResizeRequest("1", "", true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "--reset restores the compose file's limits and can't be combined with --cpus or --memory");
  auto none = buildResizeRequest("", "", false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "nothing to change: pass --cpus, --memory, or --reset");
  // The CPU error comes first when both are wrong.
  EXPECT_EQ(buildResizeRequest("x", "y", false).error().text(),
            "--cpus \"x\" is not a number of cores, such as 0.5 or 2");

  // The dumped bodies show that only the fields given are set. A reset carries nothing else, and a
  // CPU-only request has no memory field.
  EXPECT_EQ(buildResizeRequest("", "", true)->json().dump(), R"({"reset":true})");
  EXPECT_EQ(buildResizeRequest("0.5", "", false)->json().dump(), R"({"cpuNanos":500000000})");
  EXPECT_EQ(buildResizeRequest("1", "1G", false)->json().dump(), R"({"cpuNanos":1000000000,"memoryBytes":1073741824})");
}

TEST(CpuText, ShortestExactDecimal) {
  EXPECT_EQ(cpuText(std::nullopt), "unlimited");
  EXPECT_EQ(cpuText(500'000'000), "0.5 CPU");
  EXPECT_EQ(cpuText(2'000'000'000), "2 CPU");
  EXPECT_EQ(cpuText(1), "0.000000001 CPU");
  EXPECT_EQ(cpuText(10'000'000), "0.01 CPU");
  EXPECT_EQ(cpuText(2'000'000'001), "2.000000001 CPU");
  // 10^18 nanocores is a billion cores, far above what parseCPUs accepts. It still checks that a
  // large value prints without an exponent.
  EXPECT_EQ(cpuText(int64_t{1'000'000} * 1'000'000'000'000), "1000000000 CPU");
}

TEST(PrintResize, Lines) {
  client::Resize r;
  r.deployment = "main";
  r.service = "web";
  r.changed = true;
  r.overridden = true;
  r.cpuNanos = {std::nullopt, 500'000'000};
  r.memoryBytes = {536'870'912, std::nullopt};
  // Nonzero maxima make the allowed line appear. The memory bounds 6 << 20 and 8 << 30 print as
  // 6.0 MiB and 8.0 GiB.
  r.bounds = {{10'000'000, 4'000'000'000}, {6 << 20, int64_t{8} << 30}};
  std::ostringstream out;
  printResize(out, "shop", r, false);
  EXPECT_EQ(out.str(),
            "Resized shop/main/web. Its tasks are restarting.\n"
            "  cpu     unlimited \u2192 0.5 CPU\n"
            "  memory  512.0 MiB \u2192 unlimited\n"
            "  The limits differ from the compose file. The next deploy keeps them. `tess resize --reset` undoes "
            "this.\n"
            "  allowed cpu 0.01 CPU to 4 CPU, memory 6.0 MiB to 8.0 GiB\n");

  // An unchanged answer with reset true still gets the already-runs headline. Zeroed bounds and
  // overridden false drop the last two lines.
  r.changed = false;
  r.overridden = false;
  r.bounds = {};
  std::ostringstream same;
  printResize(same, "shop", r, true);
  EXPECT_EQ(same.str(),
            "shop/main/web already runs at these limits. Nothing changed.\n"
            "  cpu     unlimited \u2192 0.5 CPU\n"
            "  memory  512.0 MiB \u2192 unlimited\n");

  // Only once the answer is changed is the reset headline used.
  r.changed = true;
  std::ostringstream reset;
  printResize(reset, "shop", r, true);
  EXPECT_TRUE(reset.str().starts_with("Reset shop/main/web to the compose file's limits. Its tasks are restarting.\n"));
}

}  // namespace
}  // namespace tess::cli
