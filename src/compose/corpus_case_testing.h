// Test support: one project of the compose corpus under tests/compose. A case
// directory holds the compose files, case.env (the environment, KEY=VALUE lines),
// optionally case.select ("profile: NAME" or "service: NAME" lines), and the goldens
// expected.yaml (the document, with the case directory written as <project>),
// expected.dropped (the dropped mounts and keys, when there are any) and
// expected.notes (the warnings and the "Environment from this shell" lines, as
// `tess compose` prints them, when there are any).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tess::compose {

inline std::string slurpFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct CorpusCase {
  std::filesystem::path dir;
  std::map<std::string, std::string> env;
  std::string profile;
  std::vector<std::string> services;

  static CorpusCase read(const std::filesystem::path& dir) {
    CorpusCase c{dir, {{"HOME", "/home/dev"}}, "", {}};
    std::istringstream env(slurpFile(dir / "case.env"));
    for (std::string line; std::getline(env, line);)
      if (auto eq = line.find('='); eq != std::string::npos) c.env[line.substr(0, eq)] = line.substr(eq + 1);
    std::istringstream select(slurpFile(dir / "case.select"));
    for (std::string line; std::getline(select, line);) {
      if (line.starts_with("profile: ")) c.profile = line.substr(9);
      if (line.starts_with("service: ")) c.services.push_back(line.substr(9));
    }
    return c;
  }

  // The document with this case's directory written as <project>, as the golden has it.
  std::string portable(std::string s) const {
    const std::string from = dir.generic_string(), to = "<project>";
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    return s;
  }

  std::string expectedYAML() const { return slurpFile(dir / "expected.yaml"); }
  std::string expectedDropped() const { return slurpFile(dir / "expected.dropped"); }
  std::string expectedNotes() const { return slurpFile(dir / "expected.notes"); }
};

// The case directories, sorted.
inline std::vector<std::filesystem::path> corpusCases(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(root))
    if (e.is_directory()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tess::compose
