/*
 * Builds a Node tree from yaml-cpp parser events. readYAML feeds the first document to a
 * TreeBuilder, which keeps a stack of open sequences and mappings and attaches each finished value
 * to the frame on top. Mapping keys and values arrive as alternating events, so each frame holds
 * the pending key until its value comes. Values under `<<` are set aside and folded into their
 * mapping when it ends, after its own entries. Once a failure is recorded, every later value is
 * dropped, and that first error is the one returned.
 */
#include "compose/yaml_reader.h"

#include <map>
#include <regex>
#include <sstream>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace tess::compose {
namespace {

// Types an untagged scalar from its text. The checks run in order: the null spellings first,
// including empty text, then the six true/false spellings, then the integer pattern, then the
// float pattern. Anything else is a String, so "yes" stays a String.
Node::Kind resolvePlain(const std::string& s) {
  // Octal takes only `0o` and hex only `0x`, both without a sign; "0x1F" is an Int.
  static const std::regex intRe(R"([-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)");
  // Matches forms such as ".5", "1.", "-2e3", "+.inf" and ".NaN"; a lone "." or a lone sign has no
  // digit and falls through to String.
  static const std::regex floatRe(
      R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Node::Kind::Null;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE")
    return Node::Kind::Bool;
  if (std::regex_match(s, intRe)) return Node::Kind::Int;
  if (std::regex_match(s, floatRe)) return Node::Kind::Float;
  return Node::Kind::String;
}

class TreeBuilder : public YAML::EventHandler {
public:
  // Every Mark built by mark() shares this one name string.
  explicit TreeBuilder(const std::string& name) : file_(std::make_shared<const std::string>(name)) {}

  std::optional<base::Error> error;
  std::optional<Node> root;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& m, YAML::anchor_t anchor) override {
    add(Node::null(mark(m)), anchor, m);
  }

  // anchors_ keeps each anchored value together with its node count. An alias whose anchor is not
  // there yet fails, and that includes an alias inside its own still-open collection.
  void OnAlias(const YAML::Mark& m, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) return fail(m, "alias to an unknown anchor");
    // Aliases are copied, so nested aliases could multiply a small file into an
    // enormous tree; real compose files stay far below this.
    expanded_ += it->second.second;
    // expanded_ sums the size of every copy. In the test's chain each list holds ten aliases of
    // the one before, so the sizes run 11, 111, 1111 and so on. The total passes a million at the
    // eighth alias inside x5.
    if (expanded_ > kMaxAliasNodes) return fail(m, "aliases expand to too many values: the file nests anchors too deeply");
    Node copy = it->second.first;
    // A copy never carries its source's `!reset` or `!override` tag.
    copy.tag.clear();
    // Anchor 0 keeps the copy from being registered again. The alias flag makes an aliased "<<" an
    // ordinary key.
    add(std::move(copy), 0, m, /*alias=*/true);
  }

  void OnScalar(const YAML::Mark& m, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    Node n;
    n.mark = mark(m);
    n.text = value;
    // Values tagged "!" or as str stay Strings, which is what the test shows for `"1"` and `''`.
    if (tag == "!" || tag == "tag:yaml.org,2002:str") {
      n.kind = Node::Kind::String;
    } else {
      n.kind = resolvePlain(value);
      // resolvePlain has already limited the spellings, so the first letter decides. The value is
      // never empty here, because empty text resolves to Null.
      if (n.kind == Node::Kind::Bool) n.text = (value[0] == 't' || value[0] == 'T') ? "true" : "false";
      if (n.kind == Node::Kind::Null) n.text.clear();
    }
    // Other tags are dropped, but the value is still typed by its text: `!reset 3` is an Int
    // tagged "!reset".
    if (tag == "!reset" || tag == "!override") n.tag = tag;
    add(std::move(n), anchor, m);
  }

  void OnSequenceStart(const YAML::Mark& m, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(Node::sequence(mark(m)), m, tag, anchor);
  }

  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& m, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(Node::mapping(mark(m)), m, tag, anchor);
  }

  // Merges are applied before close(). That way the anchor and the parent both get the mapping
  // with its merged entries.
  void OnMapEnd() override {
    if (!stack_.empty() && !error) applyMerges(stack_.back());
    close();
  }

private:
  // One open collection. For a mapping, haveKey flips on at a key and off at its value.
  struct Frame {
    Node node;
    YAML::anchor_t anchor = 0;
    YAML::Mark start;
    bool haveKey = false;
    std::string key;
    Mark keyMark;
    Node::Kind keyKind = Node::Kind::String;
    bool keyIsMerge = false;
    std::vector<Node> merges;  // values of `<<` keys, in order
  };

  // yaml-cpp counts lines from zero and messages count from one; the column is dropped.
  Mark mark(const YAML::Mark& m) const { return Mark{file_, m.line + 1}; }

  void fail(const YAML::Mark& m, std::string_view text) {
    if (!error) error = errorAt(mark(m), text);
  }

  void open(Node n, const YAML::Mark& m, const std::string& tag, YAML::anchor_t anchor) {
    Frame f;
    f.node = std::move(n);
    if (tag == "!reset" || tag == "!override") f.node.tag = tag;
    f.anchor = anchor;
    f.start = m;
    stack_.push_back(std::move(f));
  }

  // The finished collection is added under the anchor and start mark it was opened with.
  void close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    add(std::move(f.node), f.anchor, f.start);
  }

  void add(Node n, YAML::anchor_t anchor, const YAML::Mark& m, bool alias = false) {
    if (error) return;
    if (anchor) anchors_[anchor] = {n, countNodes(n)};
    // At top level only the first finished value becomes the root.
    if (stack_.empty()) {
      if (!root) root = std::move(n);
      return;
    }
    Frame& top = stack_.back();
    if (top.node.isSeq()) {
      top.node.items.push_back(std::move(n));
      return;
    }
    if (!top.haveKey) {
      // A null key is accepted with empty text, since OnScalar clears a Null's text.
      if (!n.isScalar() && !n.isNull()) return fail(m, "a mapping key must be a plain value");
      top.haveKey = true;
      top.key = n.text;
      top.keyMark = n.mark;
      top.keyKind = n.kind;
      top.keyIsMerge = (n.text == "<<" && n.kind == Node::Kind::String && !alias);
      return;
    }
    top.haveKey = false;
    if (top.keyIsMerge) {
      top.merges.push_back(std::move(n));
      return;
    }
    // Only explicit keys exist at this point, because merged entries arrive at map end. So a merge
    // can never trigger this error.
    if (top.node.find(top.key))
      return fail(m, fmt::format("duplicate key \"{}\": a mapping may name each key once", top.key));
    top.node.entries.push_back(Node::Entry{top.key, top.keyMark, std::move(n), top.keyKind});
  }

  // Sources are handled in the order listed, and a key is added only if it is still absent. In the
  // test, m keeps its own x, takes y and z from a, and takes only w from b.
  void applyMerges(Frame& f) {
    for (const Node& src : f.merges) {
      std::vector<const Node*> maps;
      if (src.isMap()) {
        maps.push_back(&src);
      } else if (src.isSeq()) {
        for (const Node& i : src.items) {
          if (!i.isMap()) {
            error = errorAt(i.mark, "a `<<` merge key takes a mapping or a list of mappings");
            return;
          }
          maps.push_back(&i);
        }
      } else {
        error = errorAt(src.mark, "a `<<` merge key takes a mapping or a list of mappings");
        return;
      }
      for (const Node* m : maps)
        for (const auto& e : m->entries)
          if (!f.node.find(e.key)) f.node.entries.push_back(e);
    }
  }

  std::shared_ptr<const std::string> file_;
  std::vector<Frame> stack_;
  static constexpr size_t kMaxAliasNodes = 1'000'000;
  // Counts the node and every descendant: [1, 2, 3] is 4.
  static size_t countNodes(const Node& n) {
    size_t c = 1;
    for (const auto& i : n.items) c += countNodes(i);
    for (const auto& e : n.entries) c += countNodes(e.value);
    return c;
  }
  std::map<YAML::anchor_t, std::pair<Node, size_t>> anchors_;
  size_t expanded_ = 0;
};

}  // namespace

base::Result<Node> readYAML(std::string_view text, const std::string& name) {
  std::istringstream in{std::string(text)};
  TreeBuilder builder(name);
  try {
    YAML::Parser parser(in);
    parser.HandleNextDocument(builder);
  } catch (const YAML::Exception& e) {
    Mark m{std::make_shared<const std::string>(name), e.mark.is_null() ? 0 : e.mark.line + 1};
    return base::fail(errorAt(m, fmt::format("invalid YAML: {}", e.msg)));
  }
  if (builder.error) return base::fail(*builder.error);
  if (!builder.root) return Node::null(Mark{std::make_shared<const std::string>(name), 1});
  return std::move(*builder.root);
}

}  // namespace tess::compose
