/*
 * Implements substitution as one left-to-right scan that copies text and replaces each $ form. The
 * text after an operator is scanned only when its operator needs it, by a recursive call one
 * nesting level deeper. Every lookup goes through find, which refuses TESS_* names before
 * consulting the lookup. The tree walk substitutes string values only and stores required-variable
 * failures on their node, which raisePending reports later.
 */
#include "compose/interpolation.h"

namespace tess::compose {
namespace {

bool nameStart(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }

base::Error tooLong(size_t maxBytes) {
  return base::Error::withPayload(ValueTooLong{},
                                  fmt::format("substitution makes the value longer than {} bytes", maxBytes));
}

base::Error malformed(std::string_view s) {
  return base::Error(fmt::format("invalid interpolation format in \"{}\": write $$ for a literal $", s));
}

}  // namespace

bool isReservedVariable(std::string_view name) { return name.starts_with("TESS_"); }

base::Error reservedVariableError(std::string_view name) {
  return base::Error::withPayload(ReservedVariable{std::string(name)},
                                  fmt::format("variable \"{}\" is one of tess's own settings (TESS_*), which a project "
                                              "never reads: use another name",
                                              name));
}

base::Result<std::string> Interpolator::expand(std::string_view s) const { return expandNested(s, 0); }

base::Result<std::optional<std::string>> Interpolator::find(const std::string& name) const {
  if (isReservedVariable(name)) return base::fail(reservedVariableError(name));
  return lookup(name);
}

base::Result<std::string> Interpolator::expandNested(std::string_view s, int nesting) const {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    // Checked before each character and once more after the loop, so a long value appended last is
    // still caught.
    if (maxBytes && out.size() > maxBytes) return base::fail(tooLong(maxBytes));
    char c = s[i];
    if (c != '$') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) {  // a trailing $ stays
      out += '$';
      ++i;
      continue;
    }
    char d = s[i + 1];
    if (d == '$') {
      out += '$';
      i += 2;
      continue;
    }
    // An unbraced name is the longest run of name characters, e.g. "$SET.z" reads SET and leaves
    // ".z"; an unset name expands to nothing.
    if (nameStart(d)) {
      size_t j = i + 1;
      while (j < s.size() && nameChar(s[j])) ++j;
      std::string name(s.substr(i + 1, j - i - 1));
      auto v = TESS_TRY(find(name));
      if (v) {
        out += *v;
      } else if (unset) {
        unset->insert(name);
      }
      i = j;
      continue;
    }
    if (d != '{') {  // $5, a$-b: not a substitution
      out += '$';
      ++i;
      continue;
    }
    // Braced form: find the name, the operator and the matching brace.
    if (nesting >= maxNesting)
      return base::failf("invalid interpolation format in \"{}\": substitutions nest more than {} deep", s,
                         maxNesting);
    size_t j = i + 2;
    size_t nameBegin = j;
    // The braced name must start right after the brace, so "${}" and "${1X}" fail here.
    if (j >= s.size() || !nameStart(s[j])) return base::fail(malformed(s));
    while (j < s.size() && nameChar(s[j])) ++j;
    std::string name(s.substr(nameBegin, j - nameBegin));
    if (j >= s.size()) return base::fail(malformed(s));
    std::string op;
    if (s[j] == '}') {
      auto v = TESS_TRY(find(name));
      if (v) out += *v;
      else if (unset) unset->insert(name);
      i = j + 1;
      continue;
    }
    // Two-character operators are checked first, so ":-" is not read as ':'; any other character
    // after the name, e.g. '/', is malformed.
    if (s[j] == ':' && j + 1 < s.size() && (s[j + 1] == '-' || s[j + 1] == '?' || s[j + 1] == '+')) {
      op = std::string(s.substr(j, 2));
      j += 2;
    } else if (s[j] == '-' || s[j] == '?' || s[j] == '+') {
      op = std::string(1, s[j]);
      j += 1;
    } else {
      return base::fail(malformed(s));
    }
    size_t argBegin = j;
    // Finds the matching brace. Each nested "${" raises depth, "$$" is skipped whole so its second
    // $ cannot open a form, and a bare '{' does not count. So "${U:-{x}}" closes at the first },
    // with argument "{x" and a literal } after it.
    int depth = 1;
    while (j < s.size()) {
      if (s[j] == '$' && j + 1 < s.size() && s[j + 1] == '$') {
        j += 2;
        continue;
      }
      if (s[j] == '$' && j + 1 < s.size() && s[j + 1] == '{') {
        ++depth;
        j += 2;
        continue;
      }
      if (s[j] == '}' && --depth == 0) break;
      ++j;
    }
    if (j >= s.size()) return base::fail(malformed(s));
    std::string_view arg = s.substr(argBegin, j - argBegin);
    i = j + 1;

    auto v = TESS_TRY(find(name));
    // Colon forms treat an empty value as absent, while plain forms treat only an unset one so;
    // e.g. EMPTY="" gives "" for ${EMPTY-d} and d for ${EMPTY:-d}.
    bool colon = op[0] == ':';
    bool present = v && (!colon || !v->empty());
    switch (op.back()) {
      case '-':
        if (present) out += *v;
        else out += TESS_TRY(expandNested(arg, nesting + 1));
        break;
      case '+':
        if (present) out += TESS_TRY(expandNested(arg, nesting + 1));
        break;
      case '?':
        if (present) {
          out += *v;
        } else {
          // The message text is itself expanded; an empty message gets a fixed hint instead.
          std::string msg = TESS_TRY(expandNested(arg, nesting + 1));
          std::string text = fmt::format("required variable \"{}\" is {}", name, v ? "empty" : "not set");
          if (!msg.empty()) text += ": " + msg;
          else text += ": set it in the environment";
          return base::fail(base::Error::withPayload(RequiredVariable{name}, text));
        }
        break;
    }
  }
  if (maxBytes && out.size() > maxBytes) return base::fail(tooLong(maxBytes));
  return out;
}

namespace {

base::Result<void> walk(Node& n, const Interpolator& in, const std::string& path) {
  switch (n.kind) {
    case Node::Kind::String: {
      // Strings without $ are left as they are and never scanned.
      if (n.text.find('$') == std::string::npos) return {};
      auto r = in.expand(n.text);
      if (r) {
        n.text = std::move(*r);
        return {};
      }
      // A missing required variable is stored on the node with its position and path, and the text
      // is cleared, so a later file may still replace the value; any other error fails at once.
      if (r.error().find<RequiredVariable>()) {
        n.pending = std::make_shared<const base::Error>(errorAt(n.mark, fmt::format("{}: {}", path, r.error().text())));
        n.text.clear();
        return {};
      }
      return base::fail(errorAt(n.mark, fmt::format("{}: {}", path, r.error().text())));
    }
    case Node::Kind::Sequence:
      for (size_t k = 0; k < n.items.size(); ++k)
        TESS_TRY_VOID(walk(n.items[k], in, fmt::format("{}[{}]", path, k)));
      return {};
    case Node::Kind::Mapping:
      // Paths join keys with dots and indices in brackets, e.g. services.web.ports[0].
      for (auto& e : n.entries) TESS_TRY_VOID(walk(e.value, in, path.empty() ? e.key : path + "." + e.key));
      return {};
    default:
      return {};
  }
}

}  // namespace

base::Result<void> interpolateTree(Node& root, const Interpolator& in) { return walk(root, in, ""); }

// Walks depth first, items before entries, and returns the first stored error.
base::Result<void> raisePending(const Node& n) {
  if (n.pending) return base::fail(*n.pending);
  for (const auto& i : n.items) TESS_TRY_VOID(raisePending(i));
  for (const auto& e : n.entries) TESS_TRY_VOID(raisePending(e.value));
  return {};
}

}  // namespace tess::compose
