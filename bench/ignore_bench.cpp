// tess-ignore-bench DIR: the cost of .dockerignore matching alone. Lists every
// path below DIR, then times matching them against DIR/.dockerignore as the
// packing walk does (each directory's state computed once) and path by path.
// Thread CPU time is reported, so other load on the machine matters little.
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/dockerignore.h"

namespace {

double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tess-ignore-bench DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  fs::path root = argv[1];
  std::ifstream in(root / ".dockerignore");
  std::stringstream ss;
  ss << in.rdbuf();
  auto patterns = tess::archive::parseDockerignore(ss.str());
  auto m = tess::archive::DockerignoreMatcher::create(patterns);
  if (!m) {
    std::fprintf(stderr, "tess-ignore-bench: %s\n", m.error().text().c_str());
    return 1;
  }
  // Paths in walk order (parents before children), as relative slash paths.
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    paths.push_back(fs::relative(it->path(), root).generic_string());

  double t0 = cpuSeconds();
  size_t excluded = 0;
  std::map<std::string, tess::archive::DockerignoreMatcher::DirState> states;  // by directory
  for (const auto& p : paths) {
    size_t slash = p.rfind('/');
    static const tess::archive::DockerignoreMatcher::DirState none;
    const auto& st = slash == std::string::npos ? none : states[p.substr(0, slash)];
    if (m->matchesIn(p, st)) excluded++;
    if (fs::is_directory(root / p)) states[p] = m->enterDir(p, st);
  }
  double walking = cpuSeconds() - t0;
  // The directory test above is file-system work, not matching: time it alone.
  t0 = cpuSeconds();
  for (const auto& p : paths) {
    size_t slash = p.rfind('/');
    if (slash != std::string::npos) (void)states.find(p.substr(0, slash));
    if (fs::is_directory(root / p)) (void)states.find(p);
  }
  walking -= cpuSeconds() - t0;

  t0 = cpuSeconds();
  size_t excluded2 = 0;
  for (const auto& p : paths)
    if (m->matchesOrParentMatches(p)) excluded2++;
  double plain = cpuSeconds() - t0;

  std::printf("%zu paths, %zu patterns, %zu excluded (%zu path by path)\n", paths.size(), patterns.size(),
              excluded, excluded2);
  std::printf("matching as the walk does: %.3f s cpu, %.2f µs per path\n", walking, walking / paths.size() * 1e6);
  std::printf("matching path by path:     %.3f s cpu, %.2f µs per path\n", plain, plain / paths.size() * 1e6);
  return excluded == excluded2 ? 0 : 1;
}
