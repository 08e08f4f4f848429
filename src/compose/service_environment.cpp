/*
 * Resolves a service's final environment in place and records which values came from the shell
 * running the command. resolveBuildArgs fills bare build args from the shell and drops those set
 * nowhere. resolveServiceEnvironment then reads each env_file in order into one merged map, and
 * overlays the service's environment entries; a bare name takes the shell's value and otherwise
 * keeps an env file's. Afterwards env_file is gone and environment holds the merged map, or is
 * removed when that map is empty.
 */
#include <filesystem>

#include "base/os_error.h"
#include "os/regular_file.h"
#include "base/text_format.h"
#include "compose/dotenv.h"
#include "compose/project.h"
#include "os/path_text.h"

namespace tess::compose {

namespace {

base::Error reservedEntry(const Node& at, const std::string& service, const char* what, const std::string& name) {
  // The error is placed at the entry's mark, so the message points at the line the user wrote.
  return errorAt(at.mark, fmt::format("service {}: {} {}: {}", base::quote(service), what, name,
                                      reservedVariableError(name).text()));
}

// Bare build args take this shell's value, as Compose passes them to the build; one
// set nowhere is left out, so the Dockerfile's default applies.
base::Result<void> resolveBuildArgs(Project& p, const std::string& service, Node& svc, ShellTaken& taken) {
  Node* build = svc.find("build");
  Node* args = build && build->isMap() ? build->find("args") : nullptr;
  if (!args || !args->isMap()) return {};
  std::vector<Node::Entry> kept;
  for (auto& e : args->entries) {
    if (e.value.isNull()) {
      if (isReservedVariable(e.key)) return base::fail(reservedEntry(e.value, service, "build arg", e.key));
      auto v = p.env(e.key);
      if (!v) {
        p.warnings.push_back(fmt::format("service {}: build arg {} has no value and is not set in this shell: it is "
                                         "left unset",
                                         base::quote(service), e.key));
        // Skipping the push onto kept removes the arg from build.args.
        continue;
      }
      // The original mark is kept so later messages still point at the arg's line.
      e.value = Node::string(*v, e.value.mark);
      taken.buildArgs.push_back(e.key);
    }
    kept.push_back(std::move(e));
  }
  args->entries = std::move(kept);
  return {};
}

}  // namespace

base::Result<ShellTaken> resolveServiceEnvironment(Project& p, const std::string& name) {
  Node* svc = p.service(name);
  if (!svc) return base::failf("no enabled service named {}", base::quote(name));
  ShellTaken taken;
  TESS_TRY_VOID(resolveBuildArgs(p, name, *svc, taken));
  Node merged = Node::mapping(svc->mark);
  if (Node* files = svc->find("env_file"); files && files->isSeq()) {
    for (const auto& entry : files->items) {
      std::string path = entry.isMap() ? entry.str("path") : entry.text;
      // A plain string entry is always required; a map entry is required unless it sets required
      // to false.
      bool required = !entry.isMap() || !entry.has("required") || entry.flag("required");
      std::error_code ec;
      if (!std::filesystem::exists(os::pathOf(path), ec)) {
        if (!required) continue;
        return base::fail(errorAt(entry.mark, fmt::format("env_file {} not found", base::quote(path))));
      }
      auto text = os::readRegularFile(path, kEnvFileLimit);
      if (!text) {
        auto* os = text.error().find<base::OSError>();
        auto* refused = text.error().find<os::FileRefusal>();
        std::string reason = os ? base::errnoText(os->code) : refused ? refused->reason : "";
        return base::fail(base::Error::withPayload(EnvFileError{path, 0, reason},
                                                   fmt::format("env_file {}: {}", base::quote(path),
                                                               text.error().text()),
                                                   text.error()));
      }
      // This shell first, then what earlier files set (the file's own earlier lines
      // come between the two).
      Lookup lookup = [&](std::string_view k) -> std::optional<std::string> {
        if (auto v = p.env(k)) return v;
        if (const Node* v = merged.find(k)) return v->text;
        return std::nullopt;
      };
      // A map entry with format "raw" sets parseDotenv's last flag.
      auto entries = parseDotenv(*text, path, lookup, entry.isMap() && entry.str("format") == "raw");
      if (!entries) {
        auto* bad = entries.error().find<DotenvError>();
        // Line and reason come from the dotenv error when it carries one, else 0 and "".
        return base::fail(base::Error::withPayload(EnvFileError{path, bad ? bad->line : 0, bad ? bad->reason : ""},
                                                   entries.error().text(), entries.error()));
      }
      for (auto& e : *entries)
        if (e.value) merged.set(e.key, Node::string(*e.value, entry.mark));
    }
  }
  if (Node* env = svc->find("environment"); env && env->isMap()) {
    for (const auto& e : env->entries) {
      if (!e.value.isNull()) {
        // An explicit value in environment is set over anything the env files gave.
        merged.set(e.key, e.value);
        continue;
      }
      // A variable listed without a value: this shell's value, else an env file's.
      if (isReservedVariable(e.key)) return base::fail(reservedEntry(e.value, name, "environment", e.key));
      // The shell's value comes before an env file's, and only names taken from the shell are
      // recorded.
      if (auto v = p.env(e.key)) {
        merged.set(e.key, Node::string(*v, e.value.mark));
        taken.environment.push_back(e.key);
      } else if (!merged.find(e.key)) {
        p.warnings.push_back(fmt::format("service {}: environment {} has no value and is set neither in this shell "
                                         "nor in an env file: it is left unset",
                                         base::quote(name), e.key));
      }
    }
  }
  // The files' contents now live in environment, so env_file is dropped.
  svc->erase("env_file");
  if (merged.entries.empty()) svc->erase("environment");
  else svc->set("environment", std::move(merged));
  return taken;
}

}  // namespace tess::compose
