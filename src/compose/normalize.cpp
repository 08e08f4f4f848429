/*
 * Rewrites a parsed file's short forms into the long forms the merge expects, so items from
 * different files compare on the same fields. normalizeFile takes each service through
 * normalizeService. That turns K=V lists into mappings, volume and port strings into mappings,
 * string commands into word lists and single strings into lists. It then checks the top-level
 * resource blocks. Short volume and port strings and repeated K=V items carrying a pending
 * interpolation error are left as written. Build defaults are filled separately by
 * fillBuildDefaults once all merging is done.
 */
#include "compose/normalize.h"

#include <charconv>
#include <regex>
#include <set>

#include "base/text_format.h"
#include "os/ip_address.h"

namespace tess::compose {
namespace {

// Always yields at least one field: "a::b" gives a, "" and b, and "" gives one empty field.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// Numbers and booleans written as values of string maps become their text.
void toStringValue(Node& n) {
  // Only the kind changes; 1 and true keep their text and become "1" and "true".
  if (n.isScalar()) n.kind = Node::Kind::String;
}

// What a `K=V` list does with a key it gives again with another value.
enum class Repeats {
  LastWins,  // the later value replaces the earlier one, as Compose does
  Collect,   // every value is kept, in order (one host with several addresses)
};

// A `K=V` list or a mapping becomes a mapping. In a list, a bare `K` is null
// (environment) or the empty string when `bareIsEmpty` (labels). The same item
// written twice is refused, as the format's uniqueness rule for these lists says.
base::Result<void> listToMap(Node& n, const std::string& where, bool bareIsEmpty,
                             Repeats repeats = Repeats::LastWins) {
  // A map value must be null (a bare key) or a scalar; scalars become strings and null stays null.
  auto single = [&](Node& v, const std::string& key) -> base::Result<void> {
    if (!v.isNull() && !v.isScalar())
      return base::fail(errorAt(v.mark, fmt::format("{}.{} must be a single value, not {}", where, key, v.kindName())));
    toStringValue(v);
    return {};
  };
  if (n.isMap()) {
    for (auto& e : n.entries) {
      // With Collect a mapping value may be a list of addresses, each checked as a single value.
      if (repeats == Repeats::Collect && e.value.isSeq()) {
        for (auto& i : e.value.items) TESS_TRY_VOID(single(i, e.key));
        continue;
      }
      TESS_TRY_VOID(single(e.value, e.key));
    }
    return {};
  }
  // Any other kind, null included, is left unchanged.
  if (!n.isSeq()) return {};
  Node m = Node::mapping(n.mark);
  // The tag moves to the new mapping, so !reset or !override still applies to the whole key.
  m.tag = n.tag;
  std::set<std::string, std::less<>> written;
  for (auto& i : n.items) {
    if (!i.isScalar())
      return base::fail(errorAt(i.mark, fmt::format("{} items must be KEY=VALUE strings, not {}", where, i.kindName())));
    // Only identical item text counts as written twice: [A=1, A=1] is refused, while [A=1, A=2]
    // ends as A: "2" under LastWins. Items with a pending error skip this check.
    if (!i.pending && !written.insert(i.text).second)
      return base::fail(errorAt(i.mark, fmt::format("{} lists {} twice: remove one of them", where, base::quote(i.text))));
    // Splits at the first '=', so "A=b=c" gives key A and value "b=c"; derived values keep the
    // item's mark and pending error.
    size_t p = i.text.find('=');
    std::string key = i.text.substr(0, p);
    Node value = p == std::string::npos ? (bareIsEmpty ? Node::derived(i, "") : Node::null(i.mark))
                                        : Node::derived(i, i.text.substr(p + 1));
    Node* earlier = m.find(key);
    if (!earlier) {
      m.entries.push_back(Node::Entry{key, i.mark, std::move(value)});
    } else if (repeats == Repeats::LastWins) {
      *earlier = std::move(value);
    } else {
      if (!earlier->isSeq()) {
        Node all = Node::sequence(earlier->mark);
        all.items.push_back(std::move(*earlier));
        *earlier = std::move(all);
      }
      earlier->items.push_back(std::move(value));
    }
  }
  n = std::move(m);
  return {};
}

// Extra hosts as "host:ip" or "host=ip" (an IPv6 address keeps its colons); one host
// may be given several addresses.
base::Result<void> normalizeExtraHosts(Node& h, const std::string& where) {
  // Only the first colon becomes '=', so "h:::1" turns into "h=::1" and keeps the address's
  // colons; items already holding '=' are left alone.
  if (h.isSeq())
    for (auto& i : h.items)
      if (i.isScalar() && i.text.find('=') == std::string::npos)
        if (size_t p = i.text.find(':'); p != std::string::npos) i.text[p] = '=';
  return listToMap(h, where, true, Repeats::Collect);
}

void scalarToList(Node& n) {
  if (!n.isScalar()) return;
  Node l = Node::sequence(n.mark);
  l.tag = n.tag;
  Node item = n;
  item.tag.clear();
  item.kind = Node::Kind::String;
  l.items.push_back(std::move(item));
  n = std::move(l);
}

// The defaults of a build mapping (context and Dockerfile) are filled only once every
// file, `extends` and `include` is merged (fillBuildDefaults), so that a later
// `build: {target: dev}` keeps the context and Dockerfile an earlier file gave.
base::Result<void> normalizeBuild(Node& svc, const std::string& where) {
  Node* b = svc.find("build");
  // A tagged null such as !reset is kept so it can still act during the merge.
  if (b && b->isNull() && b->tag.empty()) {  // `build:` with nothing is no build at all
    svc.erase("build");
    return {};
  }
  if (!b || b->isNull()) return {};
  // build: ./app becomes {context: ./app}, keeping the tag.
  if (b->isScalar()) {
    Node m = Node::mapping(b->mark);
    m.tag = b->tag;
    m.set("context", Node::derived(*b, b->text));
    *b = std::move(m);
    return {};
  }
  // Bare args keys become null; bare labels and additional_contexts keys become empty strings.
  if (Node* a = b->find("args")) TESS_TRY_VOID(listToMap(*a, where + ": build.args", false));
  if (Node* l = b->find("labels")) TESS_TRY_VOID(listToMap(*l, where + ": build.labels", true));
  if (Node* a = b->find("additional_contexts")) TESS_TRY_VOID(listToMap(*a, where + ": build.additional_contexts", true));
  if (Node* h = b->find("extra_hosts")) TESS_TRY_VOID(normalizeExtraHosts(*h, where + ": build.extra_hosts"));
  // A build secret written as a string becomes {source: name}.
  if (Node* s = b->find("secrets"))
    for (auto& i : s->items)
      if (i.isScalar()) {
        Node m = Node::mapping(i.mark);
        m.set("source", Node::derived(i, i.text));
        i = std::move(m);
      }
  return {};
}

base::Result<Node> shortVolume(const Node& item, const std::string& where) {
  auto parts = split(item.text, ':');
  Node m = Node::mapping(item.mark);
  // split never returns an empty vector, so the checks that bite are more than three fields or an
  // empty source.
  if (parts.size() > 3 || parts.empty() || parts[0].empty())
    return base::fail(errorAt(item.mark, fmt::format("{}: {} is not SOURCE:TARGET[:MODE]", where, base::quote(item.text))));
  // One field is an anonymous volume: "/data" becomes {type: volume, target: /data}.
  if (parts.size() == 1) {
    m.set("type", Node::string("volume", item.mark));
    m.set("target", Node::derived(item, parts[0]));
    return m;
  }
  const std::string& source = parts[0];
  // Sources starting with /, . or ~ are host paths; anything else names a volume. "./d:/d:ro,z"
  // gives type bind, read_only true and bind {create_host_path: true, selinux: z}.
  bool bind = source.starts_with("/") || source.starts_with(".") || source.starts_with("~");
  m.set("type", Node::string(bind ? "bind" : "volume", item.mark));
  m.set("source", Node::derived(item, source));
  m.set("target", Node::derived(item, parts[1]));
  Node bindOpts = Node::mapping(item.mark);
  Node volOpts = Node::mapping(item.mark);
  if (bind) bindOpts.set("create_host_path", Node::boolean(true, item.mark));
  if (parts.size() == 3) {
    for (const auto& mode : split(parts[2], ',')) {
      if (mode == "ro") m.set("read_only", Node::boolean(true, item.mark));
      else if (mode == "rw") continue;
      else if (mode == "z" || mode == "Z") bindOpts.set("selinux", Node::string(mode, item.mark));
      else if (mode == "nocopy") volOpts.set("nocopy", Node::boolean(true, item.mark));
      else if (mode == "shared" || mode == "rshared" || mode == "slave" || mode == "rslave" || mode == "private" ||
               mode == "rprivate")
        bindOpts.set("propagation", Node::string(mode, item.mark));
      else if (mode == "cached" || mode == "delegated" || mode == "consistent")
        m.set("consistency", Node::string(mode, item.mark));
      else
        return base::fail(errorAt(item.mark, fmt::format("{}: unknown volume mode {} in {}", where, base::quote(mode),
                                                         base::quote(item.text))));
    }
  }
  // The option mappings are added only when set, so "vol:/data" carries no bind or volume key.
  if (!bindOpts.entries.empty()) m.set("bind", std::move(bindOpts));
  if (!volOpts.entries.empty()) m.set("volume", std::move(volOpts));
  return m;
}

bool parseRange(const std::string& s, long& lo, long& hi) {
  // One port or an inclusive range: "8000" gives 8000..8000 and "8000-8002" gives 8000..8002. A
  // reversed range, a value above 65535 or one too long for long fails.
  static const std::regex re(R"(([0-9]+)(?:-([0-9]+))?)");
  std::smatch m;
  if (!std::regex_match(s, m, re)) return false;
  auto num = [](const std::string& t, long& v) {
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && p == t.data() + t.size();
  };
  std::string a = m[1], b = m[2].matched ? std::string(m[2]) : a;
  return num(a, lo) && num(b, hi) && lo <= hi && hi <= 65535;
}

base::Result<void> shortPorts(const Node& item, const std::string& where, std::vector<Node>& out) {
  std::string portText = item.text;
  auto bad = [&](std::string_view why) {
    return base::fail(errorAt(item.mark, fmt::format("{}: port {} {}: write [[IP:]HOST:]CONTAINER[/PROTOCOL]", where,
                                                     base::quote(portText), why)));
  };
  std::string protocol = "tcp";
  // The protocol follows the last '/', so "53:53/udp" gives udp; without one it stays tcp.
  if (auto p = portText.rfind('/'); p != std::string::npos) {
    protocol = portText.substr(p + 1);
    portText.resize(p);
  }
  std::string ip, host, container;
  std::string rest = portText;
  // A bracketed address must be followed by exactly HOST:CONTAINER, as in "[::1]:80:8080".
  if (rest.starts_with("[")) {
    size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return bad("is malformed");
    ip = rest.substr(1, close - 1);
    rest = rest.substr(close + 2);
    auto parts = split(rest, ':');
    if (parts.size() != 2) return bad("is malformed");
    host = parts[0];
    container = parts[1];
  } else {
    auto parts = split(rest, ':');
    size_t n = parts.size();
    if (n == 1) container = parts[0];
    else if (n == 2) host = parts[0], container = parts[1];
    else if (n == 3) ip = parts[0], host = parts[1], container = parts[2];
    else {
      // An IPv6 address without brackets: the last two fields are the ports.
      container = parts[n - 1];
      host = parts[n - 2];
      // Example: "::1:80:8080" splits into five fields. Container 8080 and host 80 take 4 and 2
      // characters plus two colons, leaving "::1" as the address.
      ip = rest.substr(0, rest.size() - container.size() - host.size() - 2);
      if (auto addr = os::parseIPAddress(ip); !addr || !addr->v6)
        return bad("has too many parts for an IPv4 address and no valid IPv6 address");
    }
  }
  long clo, chi, hlo = 0, hhi = 0;
  if (!parseRange(container, clo, chi)) return bad("has no valid container port");
  if (!host.empty() && !parseRange(host, hlo, hhi)) return bad("has no valid host port");
  long n = chi - clo + 1;
  bool hostRange = !host.empty() && hhi > hlo;
  // n counts container ports; when more than one is mapped, a host range must have the same
  // length.
  if (!host.empty() && n > 1 && hhi - hlo + 1 != n) return bad("maps port ranges of unequal length");
  for (long k = 0; k < n; ++k) {
    Node m = Node::mapping(item.mark);
    m.set("mode", Node::string("ingress", item.mark));
    if (!ip.empty()) m.set("host_ip", Node::derived(item, ip));
    m.set("target", Node::integer(clo + k, item.mark));
    if (!host.empty()) {
      // Several ports pair one by one: "8000-8001:80-81" maps 80 to "8000" and 81 to "8001". A
      // single container port with a host range keeps the range text, so "8000-8010:80" publishes
      // "8000-8010".
      std::string pub = n > 1 ? std::to_string(hlo + k) : (hostRange ? host : std::to_string(hlo));
      m.set("published", Node::derived(item, pub));
    }
    m.set("protocol", Node::derived(item, protocol));
    // Each port of a range becomes its own item, so the merge can match them one at a time.
    out.push_back(std::move(m));
  }
  return {};
}

void toFileRef(Node& i) {
  if (!i.isScalar()) return;
  Node m = Node::mapping(i.mark);
  m.set("source", Node::derived(i, i.text));
  i = std::move(m);
}

base::Result<void> normalizeService(Node& svc, const std::string& where) {
  TESS_TRY_VOID(normalizeBuild(svc, where));
  if (Node* v = svc.find("volumes"); v && v->isSeq())
    for (auto& i : v->items)
      if (i.isScalar() && !i.pending) i = TESS_TRY(shortVolume(i, where + ": volumes"));
  if (Node* p = svc.find("ports"); p && p->isSeq()) {
    std::vector<Node> out;
    for (auto& i : p->items) {
      if (i.pending) {  // raised later, if no other file replaces it
        out.push_back(std::move(i));
      } else if (i.isScalar()) {
        TESS_TRY_VOID(shortPorts(i, where + ": ports", out));
      } else {
        // Long-form published becomes a string as the short form gives, and protocol and mode get
        // the same defaults as short ports.
        if (Node* pub = i.find("published")) toStringValue(*pub);
        if (!i.has("protocol")) i.set("protocol", Node::string("tcp", i.mark));
        if (!i.has("mode")) i.set("mode", Node::string("ingress", i.mark));
        out.push_back(std::move(i));
      }
    }
    p->items = std::move(out);
  }
  if (Node* e = svc.find("environment")) TESS_TRY_VOID(listToMap(*e, where + ": environment", false));
  for (const char* k : {"labels", "annotations"})
    if (Node* l = svc.find(k)) TESS_TRY_VOID(listToMap(*l, where + ": " + k, true));
  if (Node* s = svc.find("sysctls")) TESS_TRY_VOID(listToMap(*s, where + ": sysctls", true));
  if (Node* h = svc.find("extra_hosts")) TESS_TRY_VOID(normalizeExtraHosts(*h, where + ": extra_hosts"));
  // A string or a list of strings becomes [{path, required: true}]; a mapping entry must name a
  // path and gets required: true when absent.
  if (Node* ef = svc.find("env_file")) {
    scalarToList(*ef);
    for (auto& i : ef->items) {
      if (i.isScalar()) {
        Node m = Node::mapping(i.mark);
        m.set("path", Node::derived(i, i.text));
        m.set("required", Node::boolean(true, i.mark));
        i = std::move(m);
      } else if (i.isMap()) {
        if (!i.has("path")) return base::fail(errorAt(i.mark, fmt::format("{}: env_file entry has no path", where)));
        if (!i.has("required")) i.set("required", Node::boolean(true, i.mark));
      }
    }
  }
  for (const char* k : {"secrets", "configs"})
    if (Node* l = svc.find(k); l && l->isSeq())
      for (auto& i : l->items) toFileRef(i);
  // depends_on: [db] becomes {db: {}}. Each service, including one written with a null value, then
  // gets condition service_started and required true where missing.
  if (Node* d = svc.find("depends_on")) {
    if (d->isSeq()) {
      Node m = Node::mapping(d->mark);
      m.tag = d->tag;
      // A name listed twice collapses into one key, because set replaces in place.
      for (auto& i : d->items) m.set(i.text, Node::mapping(i.mark));
      *d = std::move(m);
    }
    for (auto& e : d->entries) {
      if (e.value.isNull()) e.value = Node::mapping(e.keyMark);
      if (!e.value.has("condition")) e.value.set("condition", Node::string("service_started", e.keyMark));
      if (!e.value.has("required")) e.value.set("required", Node::boolean(true, e.keyMark));
    }
  }
  if (Node* n = svc.find("networks"); n && n->isSeq()) {
    Node m = Node::mapping(n->mark);
    m.tag = n->tag;
    // networks: [a] becomes {a: null}.
    for (auto& i : n->items) m.set(i.text, Node::null(i.mark));
    *n = std::move(m);
  }
  if (Node* h = svc.find("healthcheck")) {
    // A string test runs through the shell: test: c becomes [CMD-SHELL, c].
    if (Node* t = h->find("test"); t && t->isScalar()) {
      Node l = Node::sequence(t->mark);
      l.tag = t->tag;
      l.items.push_back(Node::string("CMD-SHELL", t->mark));
      l.items.push_back(Node::derived(*t, t->text));
      *t = std::move(l);
    }
  }
  for (const char* k : {"command", "entrypoint"}) {
    Node* c = svc.find(k);
    if (!c) continue;
    // A string is split like a shell line by splitWords; a list has its numbers and booleans
    // turned into strings.
    if (c->isScalar()) {
      auto words = splitWords(c->text);
      if (!words) return base::fail(errorAt(c->mark, fmt::format("{}: {}: {}", where, k, words.error().text())));
      Node l = Node::sequence(c->mark);
      l.tag = c->tag;
      for (auto& w : *words) l.items.push_back(Node::derived(*c, w));
      *c = std::move(l);
    } else if (c->isSeq()) {
      for (auto& i : c->items) toStringValue(i);
    }
  }
  for (const char* k : {"dns", "dns_search", "tmpfs", "label_file"})
    if (Node* l = svc.find(k)) scalarToList(*l);
  // Expose items become strings so that sameAs, which compares kinds, treats 80 and "80" as one
  // item when extends drops repeats.
  if (Node* e = svc.find("expose"))
    for (auto& i : e->items) toStringValue(i);
  return {};
}

base::Result<void> normalizeResources(Node& root, const char* block, const char* what) {
  Node* b = root.find(block);
  if (!b || !b->isMap()) return {};
  for (auto& e : b->entries) {
    // A resource written with no body becomes an empty mapping.
    if (e.value.isNull()) e.value = Node::mapping(e.keyMark);
    Node* ext = e.value.find("external");
    if (!ext) continue;
    if (ext->isMap()) {  // the old external: {name: n}
      std::string name = ext->str("name");
      Mark m = ext->mark;
      *ext = Node::boolean(true, m);
      // external: {name: n} becomes external: true plus name: n; with no name only the flag
      // remains.
      if (!name.empty()) e.value.set("name", Node::string(name, m));
    }
    // Only a boolean true counts here; an external resource may then carry only name and x- keys.
    if (e.value.flag("external"))
      for (const auto& attr : e.value.entries)
        if (attr.key != "external" && attr.key != "name" && !attr.key.starts_with("x-"))
          return base::fail(errorAt(attr.keyMark, fmt::format("{} {} is external, so it cannot set {}: the platform "
                                                              "supplies it; remove {} or external",
                                                              what, base::quote(e.key), attr.key, attr.key)));
  }
  return {};
}

}  // namespace

base::Result<std::vector<std::string>> splitWords(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  bool inWord = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) out.push_back(std::move(cur)), cur.clear(), inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      size_t end = s.find('\'', i + 1);
      if (end == std::string_view::npos) return base::failf("unterminated single quote in {}", base::quote(s));
      cur.append(s.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < s.size() && s[j] != '"'; ++j) {
        if (s[j] == '\\' && j + 1 < s.size() && (s[j + 1] == '"' || s[j + 1] == '\\' || s[j + 1] == '$')) ++j;
        cur += s[j];
      }
      if (j >= s.size()) return base::failf("unterminated double quote in {}", base::quote(s));
      i = j;
    } else if (c == '\\' && i + 1 < s.size()) {
      cur += s[++i];
    } else {
      cur += c;
    }
  }
  if (inWord) out.push_back(std::move(cur));
  return out;
}

// Gives every build mapping that has no context the directory dir.
void fillBuildContext(Node& root, const std::string& dir) {
  Node* services = root.find("services");
  if (!services || !services->isMap()) return;
  for (auto& e : services->entries) fillServiceBuildContext(e.value, dir);
}

void fillServiceBuildContext(Node& svc, const std::string& dir) {
  Node* b = svc.find("build");
  if (b && b->isMap() && !b->has("context")) b->set("context", Node::string(dir, b->mark));
}

// Runs after all merges: sets the project directory as the missing context, then Dockerfile unless
// dockerfile_inline is given. A build that names both is refused.
base::Result<void> fillBuildDefaults(Node& root, const std::string& projectDir) {
  fillBuildContext(root, projectDir);
  Node* services = root.find("services");
  if (!services || !services->isMap()) return {};
  for (auto& e : services->entries) {
    Node* b = e.value.find("build");
    if (!b || !b->isMap()) continue;
    if (b->has("dockerfile") && b->has("dockerfile_inline"))
      return base::fail(errorAt(b->mark, fmt::format("service {}: build sets both dockerfile and dockerfile_inline: "
                                                     "keep one",
                                                     base::quote(e.key))));
    if (!b->has("dockerfile") && !b->has("dockerfile_inline")) b->set("dockerfile", Node::string("Dockerfile", b->mark));
  }
  return {};
}

// Services are normalised first, then the resource blocks; a null block at top level becomes an
// empty mapping.
base::Result<void> normalizeFile(Node& root) {
  if (Node* services = root.find("services"); services && services->isMap())
    for (auto& e : services->entries)
      TESS_TRY_VOID(normalizeService(e.value, fmt::format("service {}", base::quote(e.key))));
  TESS_TRY_VOID(normalizeResources(root, "networks", "network"));
  TESS_TRY_VOID(normalizeResources(root, "volumes", "volume"));
  TESS_TRY_VOID(normalizeResources(root, "secrets", "secret"));
  TESS_TRY_VOID(normalizeResources(root, "configs", "config"));
  for (const char* k : {"networks", "volumes", "secrets", "configs", "models"})
    if (Node* b = root.find(k); b && b->isNull()) *b = Node::mapping(b->mark);
  return {};
}

}  // namespace tess::compose
