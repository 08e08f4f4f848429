/*
 * Lays one normalised tree over another: a later file over an earlier one (mergeFiles), or a local
 * service over the base it extends (mergeService). Both walk mappings key by key through
 * mergeMapping and mergeValue. They carry a dotted path from the service root, such as
 * "build.args", and that path alone decides how a list is handled. A list is replaced whole,
 * merged item by item on the key from itemKey, or appended. Tags are acted on and cleared at the
 * top of each value taken over; deeper tags stay until consumeTags runs after the last merge.
 */
#include "compose/merge.h"

#include <algorithm>
#include <set>

namespace tess::compose {
namespace {

std::string join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

// The identity of an item in a list that is unique by key; empty for plain lists.
std::string itemKey(const std::string& path, const Node& item) {
  // Ports match on all four fields, so "80:80" and "53:53/udp" key as "|80|80|tcp" and
  // "|53|53|udp"; a missing field leaves its slot empty.
  if (path == "ports" && item.isMap())
    return item.str("host_ip") + "|" + item.str("target") + "|" + item.str("published") + "|" + item.str("protocol");
  if (path == "volumes") return item.isMap() ? item.str("target") : item.text;
  // "/dev/a:/dev/b:rwm" is keyed by the container side "/dev/b"; a string with no colon is its own
  // key.
  if (path == "devices") {
    if (item.isMap()) return item.str("target");
    std::string s = item.text;
    size_t p = s.find(':');
    if (p == std::string::npos) return s;
    std::string rest = s.substr(p + 1);
    return rest.substr(0, rest.find(':'));
  }
  // A missing target falls back to the source, and relative names go under /run/secrets. Source a
  // gives "/run/secrets/a"; target x and target /run/secrets/x both give "/run/secrets/x".
  if (path == "secrets" && item.isMap()) {
    std::string t = item.str("target");
    if (t.empty()) t = item.str("source");
    return t.starts_with("/") ? t : "/run/secrets/" + t;
  }
  if (path == "configs" && item.isMap()) {
    std::string t = item.str("target");
    return t.empty() ? "/" + item.str("source") : t;
  }
  // An empty key never matches in mergeSequence, so such an item is always appended.
  return "";
}

bool keyedList(const std::string& path) {
  return path == "ports" || path == "volumes" || path == "devices" || path == "secrets" || path == "configs";
}

bool replacedList(const std::string& path) {
  // A host's addresses: a later file names them all again.
  return path == "command" || path == "entrypoint" || path == "healthcheck.test" ||
         path.starts_with("extra_hosts.") || path.starts_with("build.extra_hosts.");
}

// Lists that `extends` concatenates without repeating an item.
bool dedupedOnExtends(const std::string& path) {
  static const std::set<std::string> s = {"cap_add", "cap_drop", "expose", "external_links", "security_opt",
                                          "device_cgroup_rules", "deploy.placement.constraints",
                                          "deploy.placement.preferences"};
  return s.contains(path);
}

// Only the top node loses its tag; tags inside the copy stay for later merges and consumeTags.
Node untagged(const Node& n) {
  Node c = n;
  c.tag.clear();
  return c;
}

void mergeValue(Node& dst, const Node& src, const std::string& path, MergeMode mode);

void mergeMapping(Node& dst, const Node& src, const std::string& path, MergeMode mode) {
  for (const auto& e : src.entries) {
    if (e.value.tag == "!reset") {
      dst.erase(e.key);
      continue;
    }
    Node* existing = dst.find(e.key);
    if (e.value.tag == "!override" || !existing) {
      if (existing) *existing = untagged(e.value);
      else dst.entries.push_back(Node::Entry{e.key, e.keyMark, untagged(e.value)});
      continue;
    }
    mergeValue(*existing, e.value, join(path, e.key), mode);
  }
}

void mergeSequence(Node& dst, const Node& src, const std::string& path, MergeMode mode) {
  if (replacedList(path)) {
    dst = untagged(src);
    return;
  }
  // The search also sees items appended earlier in this loop, so two later items with one key end
  // as one. Two maps merge under the path plus "[]", which no list rule names, so their fields
  // merge as plain values.
  if (keyedList(path)) {
    for (const auto& item : src.items) {
      std::string k = itemKey(path, item);
      auto it = std::find_if(dst.items.begin(), dst.items.end(),
                             [&](const Node& d) { return !k.empty() && itemKey(path, d) == k; });
      if (it == dst.items.end()) dst.items.push_back(item);
      else if (it->isMap() && item.isMap()) mergeMapping(*it, item, path + "[]", mode);
      else *it = item;
    }
    return;
  }
  // Under extends, the listed paths skip items sameAs one already there: cap_add [A, B] extended
  // by [B, C] gives [A, B, C].
  for (const auto& item : src.items) {
    if (mode == MergeMode::Extends && dedupedOnExtends(path) &&
        std::any_of(dst.items.begin(), dst.items.end(), [&](const Node& d) { return d.sameAs(item); }))
      continue;
    dst.items.push_back(item);
  }
}

void mergeValue(Node& dst, const Node& src, const std::string& path, MergeMode mode) {
  if (dst.isMap() && src.isMap()) {
    mergeMapping(dst, src, path, mode);
    dst.mark = src.mark;
  } else if (dst.isSeq() && src.isSeq()) {
    mergeSequence(dst, src, path, mode);
  } else if (dst.isSeq() && src.isScalar() && !replacedList(path)) {
    // A string-or-list field written as one string in the later file.
    Node one = Node::sequence(src.mark);
    one.items.push_back(untagged(src));
    mergeSequence(dst, one, path, mode);
  } else {
    dst = untagged(src);
  }
}

}  // namespace

void mergeService(Node& base, const Node& over, MergeMode mode) {
  if (!base.isMap() || !over.isMap()) {
    base = untagged(over);
    return;
  }
  mergeMapping(base, over, "", mode);
}

void mergeFiles(Node& base, const Node& over) {
  if (!over.isMap()) return;
  if (!base.isMap()) base = Node::mapping(over.mark);
  for (const auto& e : over.entries) {
    if (e.value.tag == "!reset") {
      base.erase(e.key);
      continue;
    }
    Node* existing = base.find(e.key);
    if (!existing || e.value.tag == "!override") {
      if (existing) *existing = untagged(e.value);
      else base.entries.push_back(Node::Entry{e.key, e.keyMark, untagged(e.value)});
      continue;
    }
    if (e.key == "services" && existing->isMap() && e.value.isMap()) {
      for (const auto& s : e.value.entries) {
        Node* svc = existing->find(s.key);
        if (s.value.tag == "!reset") existing->erase(s.key);
        else if (!svc || s.value.tag == "!override")
          existing->set(s.key, untagged(s.value));
        else
          mergeService(*svc, s.value, MergeMode::Override);
      }
      continue;
    }
    // Resources, extensions and the name: mappings merge recursively, scalars are replaced.
    mergeValue(*existing, e.value, "x-top." + e.key, MergeMode::Override);
  }
}

// !reset values inside newly added subtrees, and resets that had nothing to remove, are still
// present at this point. Entries are erased before recursing, so a removed subtree is never
// walked.
void consumeTags(Node& n) {
  n.tag.clear();
  std::erase_if(n.entries, [](const Node::Entry& e) { return e.value.tag == "!reset"; });
  std::erase_if(n.items, [](const Node& i) { return i.tag == "!reset"; });
  for (auto& e : n.entries) consumeTags(e.value);
  for (auto& i : n.items) consumeTags(i);
}

}  // namespace tess::compose
