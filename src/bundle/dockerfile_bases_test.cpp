/*
 * Checks dockerfileBases against small Dockerfiles written to a temporary directory: FROM parsing,
 * continuations, line ends and read failures. Also checks how baseImages merges a Dockerfile's
 * bases with additional build contexts. The Bases fixture writes each file and returns its path;
 * the table test reuses one file name and overwrites it for each case.
 */
#include "bundle/dockerfile_bases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace tess::bundle {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Defined in tess::bundle itself, not in the unnamed namespace, so gtest's argument-dependent
// lookup finds it and failed matchers print a BaseImage as {name, image}.
void PrintTo(const BaseImage& b, std::ostream* os) { *os << "{" << b.name << ", " << b.image << "}"; }

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class Bases : public ::testing::Test {
protected:
  std::string write(const std::string& content, const std::string& name = "Dockerfile") {
    // Binary mode writes "\r\n" unchanged on every platform. The temporary stream closes at the
    // end of this statement, before the path is used.
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }
  tess::testing::TempDir tmp_{"tess-bases-"};
  // Initialised after tmp_ because members are built in declaration order.
  fs::path dir_ = tmp_.path();
};

TEST_F(Bases, FromInstructionsTable) {
  struct Case {
    const char* what;
    std::string dockerfile;
    std::vector<std::string> images;
  };
  // Traces: "FROM build" and "FROM BUILD" name the stage aliased "build" and are dropped. In the
  // CRLF case, "FROM b \" joins with " AS c" at end of file, so b is kept and c only becomes an
  // alias.
  std::vector<Case> cases = {
      {"flags, lower-case keywords and aliases",
       "from --platform=linux/amd64 node:20 as build\nFROM build\nFROM BUILD\nFROM nginx:1.25 AS Final\n",
       {"node:20", "nginx:1.25"}},
      {"scratch and build arguments", "FROM scratch\nFROM SCRATCH\nFROM ${BASE}\nFROM repo/img:$TAG\n", {}},
      {"a flag value standing apart becomes the image", "FROM --platform linux/amd64 node:20\n", {"linux/amd64"}},
      {"continued lines, with a comment inside", "FROM \\\n  # the base\n  python:3.12 \\\n  AS py\nFROM py\n",
       {"python:3.12"}},
      {"an empty line ends a continued instruction", "FROM \\\n\nalpine:3\n", {}},
      {"a stage named like its own image", "FROM node AS node\nFROM node\n", {"node"}},
      {"duplicates kept, in order; other instructions ignored",
       "# syntax=docker/dockerfile:1\nFROM a\nRUN echo FROM b\nFROM\nFROM --only-flags\nfrom a\n", {"a", "a"}},
      {"CRLF line ends and an instruction at the end without newline", "FROM a\r\nFROM b \\\r\n AS c", {"a", "b"}},
  };
  // SCOPED_TRACE labels any failure with the case's description.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = dockerfileBases(write(c.dockerfile));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.images);
  }
}

TEST_F(Bases, ReadFailures) {
  auto missing = dockerfileBases((dir_ / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + (dir_ / "nope").string() + ": no such file or directory");

  // A line over 1 MiB stops the reading; what came before travels with the error.
  std::string path = write("FROM early\nFROM " + std::string(1 << 20, 'x') + "\nFROM late\n");
  // The 1 MiB of x's after "FROM " fills the reader's buffer with no newline, so reading fails
  // after "FROM early" was examined and "late" is never reached.
  auto longLine = dockerfileBases(path);
  ASSERT_FALSE(longLine);
  EXPECT_THAT(longLine.error().text(), HasSubstr("line longer than"));
  ASSERT_NE(longLine.error().find<PartialBases>(), nullptr);
  EXPECT_THAT(longLine.error().find<PartialBases>()->images, ElementsAre("early"));

  // Long lines below the limit are fine.
  auto wide = dockerfileBases(write("RUN " + std::string(900 * 1024, 'y') + "\nFROM ok\n"));
  // 900 KiB exceeds the initial 64 KiB reservation but stays under the cap, so the buffer grows
  // and reading goes on to "FROM ok".
  ASSERT_TRUE(wide);
  EXPECT_THAT(*wide, ElementsAre("ok"));
}

TEST_F(Bases, BaseImagesOfAContext) {
  // Bases found: node:20 (aliased deps), shared, and golang:1.22 twice; "FROM deps" names a stage
  // and is dropped.
  write("FROM node:20 AS deps\nFROM shared\nFROM golang:1.22\nFROM golang:1.22\nFROM deps\n", "build.Dockerfile");
  Context c;
  c.contextDir = dir_.string();
  c.dockerfile = "build.Dockerfile";
  c.additionalContexts = {
      {.name = "shared", .local = true, .dir = "/x"},
      {.name = "golang:1.22", .reference = "docker-image://golang:1.22-alpine"},
      {.name = "empty", .reference = "docker-image://"},
      {.name = "repo", .reference = "https://github.com/x/y.git"},
  };
  auto r = baseImages(c);
  ASSERT_TRUE(r) << r.error().text();
  // shared and golang:1.22 name contexts, so only node:20 remains from the Dockerfile. Of the
  // contexts, only golang:1.22 is a non-local, non-empty docker-image reference.
  EXPECT_THAT(*r, ElementsAre(BaseImage{"node:20", "node:20"}, BaseImage{"golang:1.22", "golang:1.22-alpine"}));

  c.additionalContexts.clear();
  r = baseImages(c);
  ASSERT_TRUE(r);
  // With no contexts nothing is replaced, and the second golang:1.22 is removed as a repeat.
  EXPECT_THAT(*r, ElementsAre(BaseImage{"node:20", "node:20"}, BaseImage{"shared", "shared"},
                              BaseImage{"golang:1.22", "golang:1.22"}));

  // No file named Dockerfile exists in the directory, so the open error reaches baseImages'
  // caller.
  c.dockerfile = "Dockerfile";
  auto missing = baseImages(c);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), HasSubstr("no such file or directory"));
}

}  // namespace
}  // namespace tess::bundle
