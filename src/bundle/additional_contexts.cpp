/*
 * Reads build.additional_contexts from a service's compose node and turns each entry into an
 * AdditionalContext: reference values are kept as text, and any other value is resolved against
 * the project directory and packed with its digest. Entries are sorted by key, so the result comes
 * in name order whatever order the document lists them in.
 */
#include "bundle/additional_contexts.h"

#include <algorithm>

#include "base/text_format.h"
#include "bundle/pack_context.h"
#include "compose/paths.h"

namespace tess::bundle {

// The loader left exactly these values unresolved, so both sides agree on what is a path.
bool isReferenceContext(std::string_view value) { return compose::isReferenceValue(value); }

base::Result<std::vector<AdditionalContext>> additionalContexts(const base::Context& ctx, const std::string& projectDir,
                                                                const compose::Node& service) {
  std::vector<AdditionalContext> out;
  const compose::Node* build = service.find("build");
  const compose::Node* extra = build && build->isMap() ? build->find("additional_contexts") : nullptr;
  // A service with no build map, or no additional_contexts map inside it, yields an empty list
  // rather than an error.
  if (!extra || !extra->isMap()) return out;
  std::vector<const compose::Node::Entry*> entries;
  for (const auto& e : extra->entries) entries.push_back(&e);
  // Sorting pointers leaves the node's own entry order untouched.
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->key < b->key; });
  for (const auto* e : entries) {
    AdditionalContext ac;
    ac.name = e->key;
    if (isReferenceContext(e->value.text)) {
      ac.reference = e->value.text;
      out.push_back(std::move(ac));
      continue;
    }
    ac.dir = compose::absolutePath(projectDir, e->value.text, nullptr);
    auto packed = packContext(ctx, ac.dir);
    // The first directory that fails to pack stops the whole call, with the quoted key added to
    // the message.
    if (!packed) return base::fail(base::wrapf(packed.error(), "additional context {}", base::quote(e->key)));
    ac.local = true;
    ac.sha256 = std::move(packed->sha256);
    ac.tarGz = std::move(packed->tarGz);
    out.push_back(std::move(ac));
  }
  return out;
}

}  // namespace tess::bundle
