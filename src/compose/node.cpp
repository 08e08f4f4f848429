/*
 * Implements the loader's tree nodes: factories that set kind, text and mark, mapping access by
 * linear search over entries in document order, and structural comparison and integer reading of
 * scalars. Messages find their place through Mark::where and errorAt.
 */
#include "compose/node.h"

#include <algorithm>
#include <charconv>

namespace tess::compose {

// Gives "f.yaml:12", just "f.yaml" when the line is 0 or less, or "" with no file.
std::string Mark::where() const {
  if (!file) return "";
  if (line <= 0) return *file;
  return fmt::format("{}:{}", *file, line);
}

base::Error errorAt(const Mark& m, std::string_view text) {
  std::string w = m.where();
  // With no location the text stands alone; otherwise it reads "f.yaml:12: text".
  if (w.empty()) return base::Error(std::string(text));
  return base::Error(fmt::format("{}: {}", w, text));
}

Node Node::null(Mark m) {
  Node n;
  n.mark = std::move(m);
  return n;
}

Node Node::string(std::string s, Mark m) {
  Node n;
  n.kind = Kind::String;
  n.text = std::move(s);
  n.mark = std::move(m);
  return n;
}

Node Node::integer(long long v, Mark m) {
  Node n;
  n.kind = Kind::Int;
  n.text = std::to_string(v);
  n.mark = std::move(m);
  return n;
}

Node Node::boolean(bool v, Mark m) {
  Node n;
  n.kind = Kind::Bool;
  n.text = v ? "true" : "false";
  n.mark = std::move(m);
  return n;
}

Node Node::sequence(Mark m) {
  Node n;
  n.kind = Kind::Sequence;
  n.mark = std::move(m);
  return n;
}

Node Node::mapping(Mark m) {
  Node n;
  n.kind = Kind::Mapping;
  n.mark = std::move(m);
  return n;
}

// Carrying pending means a value rewritten from an interpolated one still reports the failure if
// it survives the merge.
Node Node::derived(const Node& from, std::string s) {
  Node n = string(std::move(s), from.mark);
  n.pending = from.pending;
  return n;
}

// Returns the first entry with that key; null for any node that is not a mapping.
Node* Node::find(std::string_view key) {
  if (kind != Kind::Mapping) return nullptr;
  for (auto& e : entries)
    if (e.key == key) return &e.value;
  return nullptr;
}

const Node* Node::find(std::string_view key) const {
  // The non-const find only reads, so the const version reuses it.
  return const_cast<Node*>(this)->find(key);
}

Node& Node::set(std::string key, Node value) {
  // A node of any other kind becomes a mapping, and its entries are cleared before the key is set.
  if (kind != Kind::Mapping) {
    kind = Kind::Mapping;
    entries.clear();
  }
  if (Node* n = find(key)) {
    *n = std::move(value);
    return *n;
  }
  Mark km = value.mark;
  entries.push_back(Entry{std::move(key), std::move(km), std::move(value)});
  return entries.back().value;
}

// Removes only the first matching entry; false when none matched.
bool Node::erase(std::string_view key) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
  if (it == entries.end()) return false;
  entries.erase(it);
  return true;
}

std::vector<std::string> Node::keys() const {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.key);
  return out;
}

std::string Node::str(std::string_view key) const {
  const Node* n = find(key);
  return n && n->isScalar() ? n->text : std::string();
}

bool Node::flag(std::string_view key) const {
  const Node* n = find(key);
  // Only a Bool node counts, so a string "true" gives false.
  return n && n->kind == Kind::Bool && n->text == "true";
}

// Kind and text must match, items in order and entries by key in any order, so {a: 1, b: 2} equals
// {b: 2, a: 1}; tags, marks and pending errors are ignored.
bool Node::sameAs(const Node& o) const {
  if (kind != o.kind || text != o.text) return false;
  if (items.size() != o.items.size() || entries.size() != o.entries.size()) return false;
  for (size_t i = 0; i < items.size(); ++i)
    if (!items[i].sameAs(o.items[i])) return false;
  for (const auto& e : entries) {
    const Node* other = o.find(e.key);
    if (!other || !e.value.sameAs(*other)) return false;
  }
  return true;
}

std::optional<long long> Node::asInt() const {
  if (kind != Kind::Int && kind != Kind::String) return std::nullopt;
  std::string_view t = text;
  bool negative = false;
  // Sign first, then a 0x or 0o prefix picks the base: "-0x1F" gives -31, "0o17" gives 15, and
  // "017" is read as decimal 17.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (t.starts_with("0x")) base = 16, t.remove_prefix(2);
  else if (t.starts_with("0o")) base = 8, t.remove_prefix(2);
  long long v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  // Empty digits (as in "+" or "0x"), leftovers such as "12a", and values too large for long long
  // give nothing.
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return negative ? -v : v;
}

std::string Node::kindName() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::String: return "a string";
    case Kind::Int: return "an integer";
    case Kind::Float: return "a number";
    case Kind::Bool: return "a boolean";
    case Kind::Sequence: return "a list";
    case Kind::Mapping: return "a mapping";
  }
  return "a value";
}

}  // namespace tess::compose
