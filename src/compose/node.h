// The loader's own document tree. yaml-cpp nodes share storage between aliases and
// keep no duplicate-key check, so every file is copied into this tree once and all
// later steps (interpolation, merging, normalisation, the bundle's rewriting) work on
// it. Each node keeps the file and line it came from for messages.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::compose {

struct Mark {
  std::shared_ptr<const std::string> file;  // as shown to the user
  int line = 0;                             // 1-based; 0 when unknown

  // "compose.yaml:12", "compose.yaml" or "" as far as known.
  std::string where() const;
};

// "file:line: text" (or less when the mark is unknown).
base::Error errorAt(const Mark& m, std::string_view text);

class Node {
public:
  enum class Kind { Null, String, Int, Float, Bool, Sequence, Mapping };

  struct Entry;

  Kind kind = Kind::Null;
  std::string text;          // scalar text; for Bool "true"/"false"
  std::vector<Node> items;   // Sequence
  std::vector<Entry> entries;  // Mapping, in document order
  std::string tag;           // "!reset", "!override" or empty
  Mark mark;
  // A deferred interpolation failure: raised only if this value survives the merge.
  std::shared_ptr<const base::Error> pending;

  Node() = default;
  static Node null(Mark m = {});
  static Node string(std::string s, Mark m = {});
  static Node integer(long long v, Mark m = {});
  static Node boolean(bool v, Mark m = {});
  static Node sequence(Mark m = {});
  static Node mapping(Mark m = {});
  // A new scalar string that stands where `from` stood (same mark and pending error).
  static Node derived(const Node& from, std::string s);

  bool isNull() const { return kind == Kind::Null; }
  bool isMap() const { return kind == Kind::Mapping; }
  bool isSeq() const { return kind == Kind::Sequence; }
  bool isScalar() const { return kind != Kind::Mapping && kind != Kind::Sequence && kind != Kind::Null; }

  // Mapping access.
  Node* find(std::string_view key);
  const Node* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }
  Node& set(std::string key, Node value);  // replaces in place or appends
  bool erase(std::string_view key);
  std::vector<std::string> keys() const;
  // The scalar text of a key, or "" when absent or not a scalar.
  std::string str(std::string_view key) const;
  // true when the key holds the boolean true.
  bool flag(std::string_view key) const;

  // Structural equality, ignoring marks.
  bool sameAs(const Node& other) const;

  // The value of an integer scalar (decimal, 0x hex or 0o octal), or nothing when it
  // is not one or does not fit.
  std::optional<long long> asInt() const;

  // "a string", "a mapping", ... for type messages.
  std::string kindName() const;
};

struct Node::Entry {
  std::string key;
  Mark keyMark;
  Node value;
  // How the file wrote the key: a plain 1, true or ~ is not a string, though `key`
  // holds its text.
  Node::Kind keyKind = Node::Kind::String;
};

}  // namespace tess::compose
