/*
 * Runs Dockerfile texts through rootFromDockerfile and checks the root each one gives. Each case
 * overwrites one Dockerfile in a temporary folder, and that folder is also the default context
 * that copied paths are looked up in. The second test first puts real files and a folder there, so
 * named files, folders and missing paths can be told apart.
 */
#include "watch/dockerfile_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tess::watch {
namespace {

// Here the context holds only the Dockerfile, so only copies of the whole context give a root. For
// example, WORKDIR /a then b/../c gives /a/c, and ADD ./ . lands there.
TEST(RootFromDockerfile, Cases) {
  struct Case {
    const char* name;
    const char* dockerfile;
    std::optional<std::string> root;
  } cases[] = {
      {"last stage counts", "FROM golang AS build\nCOPY . /build\nFROM alpine\nWORKDIR /srv\nCOPY . app\n",
       "/srv/app"},
      {"first stage only", "FROM golang AS build\nCOPY . /build\nFROM alpine\nCOPY --from=build /out /app\n",
       std::nullopt},
      {"options dropped", "FROM node\ncopy --chown=1000:1000 . /app/\n", "/app"},
      {"single file", "FROM node\nCOPY package.json /app\n", std::nullopt},
      {"to root", "FROM node\nCOPY . /\n", std::nullopt},
      {"workdir variable, relative", "FROM node\nWORKDIR $HOME\nCOPY . .\n", std::nullopt},
      {"workdir variable, absolute", "FROM node\nWORKDIR $HOME\nCOPY . /abs\n", "/abs"},
      {"relative workdirs join", "FROM node\nWORKDIR /a\nWORKDIR b/../c\nADD ./ .\n", "/a/c"},
      {"continued lines", "FROM node\n# comment\n  COPY \\\n   --chown=1:1 \\\n   . \\\n   /code\n", "/code"},
      {"json form not read", "FROM node\nCOPY [\".\", \"/app\"]\n", std::nullopt},
      {"destination with variable", "FROM node\nCOPY . $APP\n", std::nullopt},
  };
  // The folder is named by process id, so concurrent test runs do not share it.
  auto dir = std::filesystem::temp_directory_path() / ("tess-dfroot-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    auto path = dir / "Dockerfile";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read; each case truncates the previous one.
    std::ofstream(path) << c.dockerfile;
    EXPECT_EQ(rootFromDockerfile(path.string()), c.root) << c.name;
  }
  // A path that cannot be opened gives no root.
  EXPECT_EQ(rootFromDockerfile((dir / "missing").string()), std::nullopt);
  std::filesystem::remove_all(dir);
}

TEST(RootFromDockerfile, PartsOfTheContextCopiedToOneFolder) {
  struct Case {
    const char* name;
    const char* dockerfile;
    std::optional<std::string> root;
  } cases[] = {
      {"files into the workdir", "FROM python\nWORKDIR /app\nCOPY requirements.txt .\nRUN pip\nCOPY app.py .\n",
       "/app"},
      {"files into a named folder", "FROM python\nCOPY app.py requirements.txt /srv/\n", "/srv"},
      {"a folder to its own name", "FROM node\nWORKDIR /app\nCOPY src ./src\n", "/app"},
      {"a folder into a folder", "FROM node\nCOPY src /app\n", std::nullopt},
      {"a file renamed", "FROM node\nCOPY app.py /srv/main.py\n", std::nullopt},
      {"a missing file", "FROM node\nCOPY gone.py /srv/\n", std::nullopt},
      {"parts to two folders", "FROM node\nCOPY app.py /a/\nCOPY requirements.txt /b/\n", std::nullopt},
      {"a pattern", "FROM node\nCOPY *.py /srv/\n", std::nullopt},
      {"the whole context wins", "FROM node\nCOPY . /code\nCOPY app.py /etc/\n", "/code"},
  };
  auto dir = std::filesystem::temp_directory_path() / ("tess-dfparts-" + std::to_string(::getpid()));
  // The src folder and the two files form the context here; gone.py is left absent for the
  // missing-file case.
  std::filesystem::create_directories(dir / "src");
  std::ofstream(dir / "app.py") << "print()\n";
  std::ofstream(dir / "requirements.txt") << "\n";
  for (const auto& c : cases) {
    auto path = dir / "Dockerfile";
    std::ofstream(path) << c.dockerfile;
    EXPECT_EQ(rootFromDockerfile(path.string()), c.root) << c.name;
  }
  // The examples project, as it is: its web service can be watched.
  auto examples = std::filesystem::path(TESS_SOURCE_DIR) / "examples";
  // Reads the repository's own examples/web/Dockerfile, with its folder as the context.
  EXPECT_EQ(rootFromDockerfile((examples / "web/Dockerfile").string()), "/app");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tess::watch
