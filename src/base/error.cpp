/*
 * Builds error nodes, links a cause by sharing its node, and walks the chain by node pointer, so
 * is() tests identity, not text.
 */
#include "base/error.h"

namespace tess::base {

Error::Error(std::string text) : node_(std::make_shared<Node>()) { node_->text = std::move(text); }

Error Error::withCause(std::string text, Error cause) {
  Error e(std::move(text));
  e.node_->cause = cause.node_;
  return e;
}

std::optional<Error> Error::cause() const {
  if (!node_->cause) return std::nullopt;
  // Cause nodes are stored as const; the cast only puts the same shared node back into an Error
  // handle.
  return Error(std::const_pointer_cast<Node>(node_->cause));
}

bool Error::is(const Error& sentinel) const {
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n == sentinel.node_.get()) return true;
  return false;
}

Error wrap(Error cause, std::string_view context) {
  std::string text = fmt::format("{}: {}", context, cause.text());
  return Error::withCause(std::move(text), std::move(cause));
}

}  // namespace tess::base
