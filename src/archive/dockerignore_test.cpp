/*
 * Tests the reader, both ways the matcher answers (whole path and walking form), the check for
 * exceptions below a directory, the rejection of bad patterns with their text quoted, and patterns
 * with many wildcards on long paths. Table cases build a matcher per case and compare with the
 * expected verdict.
 */
#include "archive/dockerignore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tess::archive {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each input line exercises one reader rule: a comment only at the start of a line, blank and
// space-only lines dropped, trimming and "\r" removal, a leading "/" removed, space after "!"
// removed, path cleaning, "/" kept alone, and a last line without a newline.
TEST(Dockerignore, ReaderDropsCommentsAndCleansPatterns) {
  std::string file =
      "\xEF\xBB\xBF# comment\n"
      "\n"
      "   \n"
      "  node_modules  \r\n"
      " #not a comment\n"
      "/abs/path\n"
      "./a/../b/\n"
      "! keep.txt\n"
      "!/x//y\n"
      "/\n"
      "last-without-newline";
  EXPECT_THAT(parseDockerignore(file),
              ElementsAre("node_modules", "#not a comment", "abs/path", "b", "!keep.txt", "!x/y", "/",
                          "last-without-newline"));
  // A file of only comments and blank lines gives no patterns.
  EXPECT_TRUE(parseDockerignore("# only\n\n#comments\n").empty());
}

struct MatchCase {
  std::vector<std::string> patterns;
  const char* path;
  bool excluded;
};

// Patterns go through parseDockerignore first, so each case sees the same cleaning as a real file.
TEST(Dockerignore, MatchTable) {
  std::vector<MatchCase> cases = {
      // Plain names match the path or any of its parent directories.
      {{"node_modules"}, "node_modules", true},
      {{"node_modules"}, "node_modules/x/y.js", true},
      {{"node_modules"}, "lib/node_modules", false},
      {{"logs"}, "logs2", false},
      // "*" and "?" stay within one path element.
      {{"*.log"}, "app.log", true},
      {{"*.log"}, "sub/app.log", false},
      {{"*/*.log"}, "sub/app.log", true},
      {{"a?c"}, "abc", true},
      {{"a?c"}, "a/c", false},
      {{"a?c"}, "a\xc3\xa9" "c", true},
      {{"*"}, "anything/below", true},
      // "**" crosses directories, also none at all.
      {{"**/*.pyc"}, "x.pyc", true},
      {{"**/*.pyc"}, "a/b/x.pyc", true},
      {{"**/build"}, "build", true},
      {{"**/build"}, "src/build/out.o", true},
      {{"**/build"}, "rebuild", false},
      {{"docs/**"}, "docs/a/b.md", true},
      {{"docs/**"}, "docs", false},
      {{"a/**/z"}, "a/z", true},
      {{"a/**/z"}, "a/b/c/z", true},
      {{"**.md"}, "a/b/readme.md", true},
      {{"**"}, "x", true},
      // Classes, ranges, negation and escapes.
      {{"file[0-9].txt"}, "file7.txt", true},
      {{"file[0-9].txt"}, "filex.txt", false},
      {{"file[^0-9].txt"}, "filex.txt", true},
      {{"[!a]"}, "!", true},
      {{"\\*star"}, "*star", true},
      {{"\\*star"}, "xstar", false},
      {{"a.b"}, "axb", false},
      // Exceptions: the last pattern that matches wins.
      {{"*.md", "!README.md"}, "README.md", false},
      {{"*.md", "!README.md"}, "CHANGES.md", true},
      {{"*.md", "!README.md", "README*"}, "README.md", true},
      {{"!x", "x"}, "x", true},
      {{"logs", "!logs/keep.txt"}, "logs/keep.txt", false},
      {{"logs", "!logs/keep.txt"}, "logs/other.txt", true},
      {{"dir/*", "!dir/keep"}, "dir/keep/inner", false},
      // Patterns are cleaned like paths.
      {{"./a/b/"}, "a/b/c", true},
      {{"/rooted"}, "rooted", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.patterns) + " " + c.path);
    auto m = DockerignoreMatcher::create(parseDockerignore([&] {
      std::string f;
      for (auto& p : c.patterns) f += p + "\n";
      return f;
    }()));
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->matchesOrParentMatches(c.path), c.excluded);
    // The walking form, entering each parent in turn, agrees.
    std::string_view path = c.path;
    DockerignoreMatcher::DirState state;
    for (size_t i = path.find('/'); i != std::string_view::npos; i = path.find('/', i + 1))
      state = m->enterDir(path.substr(0, i), state);
    EXPECT_EQ(m->matchesIn(path, state), c.excluded) << "walking form";
  }
}

// "sr" is false because the prefix "sr/" diverges from "src/"; "src/d1" is false because the class
// [a-c] refuses "d"; "build/deep/er" is true because a DirStar can take any directory.
TEST(Dockerignore, ExceptionMayMatchBelowADirectory) {
  struct Case {
    std::vector<std::string> patterns;
    const char* dir;
    bool below;
  };
  std::vector<Case> cases = {
      {{"**", "!src/**"}, "src", true},
      {{"**", "!src/**"}, "docs", false},
      {{"src", "!src/lib/b.js"}, "src", true},
      {{"src", "!src/lib/b.js"}, "src/lib", true},
      {{"src", "!src/lib/b.js"}, "src/gen", false},
      {{"src", "!src/lib/b.js"}, "sr", false},
      // Wildcards in the exception: within one element, or across directories.
      {{"*", "!*/keep"}, "anything", true},
      {{"*", "!*/keep"}, "a/b", false},
      {{"*", "!s?c/[a-c]*/x"}, "src/b1", true},
      {{"*", "!s?c/[a-c]*/x"}, "src/d1", false},
      {{"build", "!**/*.go"}, "build/deep/er", true},
      {{"build", "!build/**/keep"}, "build/a/b", true},
      // An exception naming just the directory keeps it in, so nothing below needs one.
      {{"*", "!src"}, "src", false},
      // Exclusions alone never reach below.
      {{"src", "src/lib/b.js"}, "src", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.patterns) + " " + c.dir);
    auto m = DockerignoreMatcher::create(c.patterns);
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->exceptionMayMatchBelow(c.dir), c.below);
  }
  // A 3000-byte directory name under twelve stars: the failure table bounds the states tried, and
  // without a "b" before the first "/" no exception can consume the prefix.
  auto many = DockerignoreMatcher::create({"*", "!*a*a*a*a*a*a*a*a*a*a*a*a*b/x"});
  ASSERT_TRUE(many);
  EXPECT_FALSE(many->exceptionMayMatchBelow(std::string(3000, 'a') + "/c"));
}

// An unclosed class, an empty class, a trailing backslash, a range without an upper end and a bare
// "!"; the error must quote the pattern.
TEST(Dockerignore, BadPatternsAreNamed) {
  for (const char* bad : {"[a", "a[]b", "x\\", "[z-]", "!"}) {
    SCOPED_TRACE(bad);
    auto m = DockerignoreMatcher::create({bad});
    ASSERT_FALSE(m);
    EXPECT_THAT(m.error().text(), HasSubstr(std::string("\"") + bad));
  }
}

// Both patterns stack many variable-length tokens, against a 3000-byte name and a path 200
// directories deep; both calls must return false.
TEST(Dockerignore, ManyWildcardsDoNotBacktrackForever) {
  auto m = DockerignoreMatcher::create({"*a*a*a*a*a*a*a*a*a*a*a*a*b", "**/**/**/**/**/**/**/z"});
  ASSERT_TRUE(m);
  std::string longName(3000, 'a');
  EXPECT_FALSE(m->matchesOrParentMatches(longName));
  std::string deep;
  for (int i = 0; i < 200; i++) deep += "d/";
  EXPECT_FALSE(m->matchesOrParentMatches(deep + "y"));
}

}  // namespace
}  // namespace tess::archive
