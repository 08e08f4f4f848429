#include <filesystem>

#include "base/atomic_file.h"
#include "base/regular_file.h"
#include "base/text_format.h"
#include "compose/dotenv.h"
#include "compose/project.h"

namespace tess::compose {

base::Result<void> resolveServiceEnvironment(Project& p, const std::string& name) {
  Node* svc = p.service(name);
  if (!svc) return base::failf("no enabled service named {}", base::quote(name));
  Node merged = Node::mapping(svc->mark);
  if (Node* files = svc->find("env_file"); files && files->isSeq()) {
    for (const auto& entry : files->items) {
      std::string path = entry.isMap() ? entry.str("path") : entry.text;
      bool required = !entry.isMap() || !entry.has("required") || entry.flag("required");
      std::error_code ec;
      if (!std::filesystem::exists(path, ec)) {
        if (!required) continue;
        return base::fail(errorAt(entry.mark, fmt::format("env_file {} not found", base::quote(path))));
      }
      auto text = base::readRegularFile(path, kEnvFileLimit);
      if (!text) {
        auto* os = text.error().find<base::OSError>();
        auto* refused = text.error().find<base::FileRefusal>();
        std::string reason = os ? base::errnoText(os->code) : refused ? refused->reason : "";
        return base::fail(base::Error::withPayload(EnvFileError{path, 0, reason},
                                                   fmt::format("env_file {}: {}", base::quote(path),
                                                               text.error().text()),
                                                   text.error()));
      }
      Lookup lookup = [&](std::string_view k) -> std::optional<std::string> {
        if (const Node* v = merged.find(k)) return v->text;
        return p.env(k);
      };
      auto entries = parseDotenv(*text, path, lookup, entry.isMap() && entry.str("format") == "raw");
      if (!entries) {
        auto* bad = entries.error().find<DotenvError>();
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
        merged.set(e.key, e.value);
      } else if (auto v = p.env(e.key)) {
        merged.set(e.key, Node::string(*v, e.value.mark));
      } else {
        merged.erase(e.key);
      }
    }
  }
  svc->erase("env_file");
  if (merged.entries.empty()) svc->erase("environment");
  else svc->set("environment", std::move(merged));
  return {};
}

}  // namespace tess::compose
