// The compose loader end to end: YAML, substitution, schema, normalisation, extends,
// include, merging, profiles and the consistency checks; then each service's env
// files and the variables it takes from the shell, and the serialised document.
//
// An input holds a small project: the text up to the first line "#file NAME" is
// compose.yaml, and each such line starts another file named NAME (a relative path)
// that extends, include and env_file can refer to; a file named
// compose.override.yaml is loaded after compose.yaml, as a second -f file. The files
// are written to a scratch directory under $TMPDIR (removed at exit), the only place
// the loader is pointed at.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "compose/loader.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch;

void removeScratch() {
  std::error_code ec;
  if (!scratch.empty()) fs::remove_all(scratch, ec);
}

// Names that stay inside the scratch directory; anything else drops the file.
bool safeName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '/') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '/')) return false;
  for (const auto& part : fs::path(name))
    if (part == "..") return false;
  return true;
}

void writeFile(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Env files are read whole: one named /dev/zero or a FIFO elsewhere would stall the
// run rather than test the parser, so only files inside the project are read.
bool readsOnlyInside(const tess::compose::Node& svc, const std::string& dir) {
  const tess::compose::Node* files = svc.find("env_file");
  if (!files) return true;
  for (const auto& f : files->items) {
    std::string path = f.str("path");
    if (!path.starts_with(dir + "/") || path.find("/../") != std::string::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tess-fuzz-compose-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  scratch = tmpl;
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fs::path project = scratch / "p";
  std::error_code ec;
  fs::remove_all(project, ec);

  constexpr std::string_view marker = "\n#file ";
  std::string_view name = "compose.yaml";
  std::string_view rest = input;
  for (;;) {
    size_t at = rest.find(marker);
    std::string_view text = rest.substr(0, at);
    if (safeName(name)) writeFile(project / name, text);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + marker.size());
    size_t eol = rest.find('\n');
    name = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  }

  tess::compose::Options opts;
  opts.files = {(project / "compose.yaml").string()};
  if (fs::exists(project / "compose.override.yaml", ec)) opts.files.push_back((project / "compose.override.yaml").string());
  opts.workingDir = project.string();
  opts.environment = {{"TAG", "1.0"},       {"EMPTY", ""},          {"HOME", "/home/user"},
                      {"PORT", "8080"},     {"TESS_TOKEN", "tok"},  {"POSTGRES_PASSWORD", "pw"},
                      {"NPM_TOKEN", "npm"}, {"READ_ONLY", "yes"}};
  opts.profiles = {"debug"};
  auto p = tess::compose::load(tess::base::Context::background(), opts);
  if (!p) return 0;
  for (const auto& name : p->serviceNames())
    if (!readsOnlyInside(*p->service(name), project.string()) ||
        !tess::compose::resolveServiceEnvironment(*p, name))
      return 0;
  (void)tess::compose::serialize(*p);
  return 0;
}
