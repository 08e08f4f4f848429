// Error values: an immutable chain of messages, each optionally carrying a typed
// payload and a cause. Text of a wrapping error already includes its cause's text
// ("read x: no such file"), so printing an error is printing text(). Callers ask the
// chain with find<T>() (first payload of a type) and is(sentinel) (identity).
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tess::base {

class Error {
public:
  // A leaf error with the given text.
  explicit Error(std::string text);

  // An error whose text is given in full and which keeps `cause` reachable, like Go's
  // fmt.Errorf with %w anywhere in the format.
  static Error withCause(std::string text, Error cause);

  // An error carrying a typed payload, with its own text and an optional cause.
  template <class T>
  static Error withPayload(T payload, std::string text, std::optional<Error> cause = std::nullopt) {
    Error e(std::move(text));
    e.node_->payload = std::move(payload);
    if (cause) e.node_->cause = cause->node_;
    return e;
  }

  const std::string& text() const { return node_->text; }
  // The wrapped error, if any.
  std::optional<Error> cause() const;

  // First payload of type T along the chain, or nullptr.
  template <class T>
  const T* find() const {
    for (const Node* n = node_.get(); n; n = n->cause.get())
      if (auto* p = std::any_cast<T>(&n->payload)) return p;
    return nullptr;
  }

  // Whether this error or one it wraps is `sentinel` itself (not merely equal text).
  bool is(const Error& sentinel) const;

  // Identity: two handles to the same error.
  bool sameAs(const Error& other) const { return node_ == other.node_; }

private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    std::any payload;
  };
  explicit Error(std::shared_ptr<Node> n) : node_(std::move(n)) {}
  std::shared_ptr<Node> node_;
};

// std::expected<T, Error> that may not be dropped: a call whose result goes unused
// fails to compile (-Werror=unused-result). Where ignoring a failure is right,
// say so with (void) and a comment.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
  using std::expected<T, Error>::expected;
};

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <class... A>
std::unexpected<Error> failf(fmt::format_string<A...> f, A&&... args) {
  return fail(Error(fmt::format(f, std::forward<A>(args)...)));
}

template <class... A>
Error errorf(fmt::format_string<A...> f, A&&... args) {
  return Error(fmt::format(f, std::forward<A>(args)...));
}

// "context: cause text", keeping the cause. The common wrapping form.
Error wrap(Error cause, std::string_view context);

template <class... A>
Error wrapf(Error cause, fmt::format_string<A...> f, A&&... args) {
  return wrap(std::move(cause), fmt::format(f, std::forward<A>(args)...));
}

}  // namespace tess::base

template <>
struct fmt::formatter<tess::base::Error> : fmt::formatter<std::string_view> {
  auto format(const tess::base::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};

// Propagation in the style of Rust's `?`, with GCC/Clang statement expressions:
//   auto file = TESS_TRY(open(path));   TESS_TRY_VOID(write(fd, data));
#define TESS_TRY(expr)                                                      \
  ({                                                                        \
    auto&& tess_try_result_ = (expr);                                       \
    if (!tess_try_result_) return ::tess::base::fail(std::move(tess_try_result_).error()); \
    std::move(*tess_try_result_);                                           \
  })

#define TESS_TRY_VOID(expr)                                                 \
  do {                                                                      \
    auto&& tess_try_result_ = (expr);                                       \
    if (!tess_try_result_) return ::tess::base::fail(std::move(tess_try_result_).error()); \
  } while (0)
