/*
 * Turns a node tree back into YAML text, quoting only scalars a YAML reader would take as another
 * type or misparse. writeNode walks maps and sequences. writeValueAfterKey decides whether a value
 * stays on the key's line or opens a block two spaces deeper. writeScalar chooses between a
 * literal block, a double-quoted string and bare text. serialize puts name, services and the
 * resource blocks first at the top level; every other map is written in key order, and dollar
 * signs in strings are doubled.
 */
#include <algorithm>
#include <regex>

#include "compose/project.h"

namespace tess::compose {
namespace {

bool needsQuotes(const std::string& s) {
  // Anything shaped like a number (hex, octal, binary, underscores, colon-separated times,
  // exponents) or an infinity or NaN spelling.
  static const std::regex numberish(R"([-+]?[0-9.][0-9a-fA-FxXoObB_.:eE+\-]*|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  // Plain words that YAML 1.1 or 1.2 reads as null or a boolean, plus the merge key.
  static const char* words[] = {"null", "Null", "NULL", "~", "true", "True", "TRUE", "false", "False", "FALSE",
                                "yes", "Yes", "YES", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF",
                                "y", "Y", "n", "N", "<<"};
  if (s.empty()) return true;
  for (const char* w : words)
    if (s == w) return true;
  bool digit = s.find_first_of("0123456789") != std::string::npos;
  // The extra test leaves "." and "..." bare, since they match the pattern but hold no digit and
  // no i or n; "1.5" and "-.inf" are quoted.
  if (std::regex_match(s, numberish) && (digit || s.find_first_of("iInN") != std::string::npos)) return true;
  // A leading indicator would start a flow collection, tag, anchor, alias, comment, block scalar
  // or sequence item.
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s[0]) != std::string_view::npos) return true;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return true;
  // ": " would split a mapping and " #" would start a comment.
  if (s.find(": ") != std::string::npos || s.find(" #") != std::string::npos) return true;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string doubleQuoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // Other control bytes become two-digit hex escapes, so byte 0x01 is written \x01.
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string keyText(const std::string& k) { return needsQuotes(k) ? doubleQuoted(k) : k; }

// Multi-line text reads best as a literal block; anything a literal block cannot hold
// exactly (carriage returns, other control characters, a leading blank) is quoted.
bool literalBlock(const std::string& s) {
  if (s.find('\n') == std::string::npos || s.front() == ' ' || s.front() == '\t' || s.front() == '\n') return false;
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return false;
  return true;
}

void writeLiteral(std::string& out, const std::string& s, int indent) {
  // Counts trailing newlines: "a\nb\n\n" gives 5 - 2 - 1 = 2.
  size_t trailing = s.size() - s.find_last_not_of('\n') - 1;
  // Chomping indicator: strip for none, clip for one, keep for more.
  out += trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
  out += "\n";
  std::string body = trailing > 0 ? s.substr(0, s.size() - trailing) : s;
  std::string pad(indent, ' ');
  size_t start = 0;
  while (true) {
    size_t e = body.find('\n', start);
    std::string line = body.substr(start, e == std::string::npos ? std::string::npos : e - start);
    // Empty lines get no padding, so no trailing spaces are written.
    out += line.empty() ? "" : pad + line;
    out += "\n";
    if (e == std::string::npos) break;
    start = e + 1;
  }
  // For "a\nb\n\n" the line "b" already ends in one newline and this adds the second, which "|+"
  // keeps.
  for (size_t k = 1; k < trailing; ++k) out += "\n";
}

// Writes a scalar after "key: " or "- ", ending the line.
void writeScalar(std::string& out, const Node& n, int indent) {
  switch (n.kind) {
    case Node::Kind::Null: out += "null\n"; return;
    case Node::Kind::Bool:
    case Node::Kind::Int:
    // Typed scalars are written as their stored text, unquoted.
    case Node::Kind::Float: out += n.text + "\n"; return;
    default: break;
  }
  std::string s;
  for (char c : n.text) {
    // Compose's escape for a literal dollar, so "$HOME" is written "$$HOME" and is not substituted
    // when read back.
    if (c == '$') s += '$';
    s += c;
  }
  if (literalBlock(s)) {
    writeLiteral(out, s, indent);
    return;
  }
  out += (needsQuotes(s) ? doubleQuoted(s) : s) + "\n";
}

// Below the top level every key ranks 0, so sorting falls back to key order; at the top, unlisted
// keys rank 7 and follow alphabetically.
std::vector<const Node::Entry*> ordered(const Node& m, bool top) {
  std::vector<const Node::Entry*> es;
  for (const auto& e : m.entries) es.push_back(&e);
  auto rank = [top](const std::string& k) {
    if (!top) return 0;
    static const char* order[] = {"name", "services", "networks", "volumes", "secrets", "configs", "models"};
    for (int r = 0; r < 7; ++r)
      if (k == order[r]) return r;
    return 7;
  };
  std::sort(es.begin(), es.end(), [&](const Node::Entry* a, const Node::Entry* b) {
    int ra = rank(a->key), rb = rank(b->key);
    return ra != rb ? ra < rb : a->key < b->key;
  });
  return es;
}

void writeNode(std::string& out, const Node& n, int indent, const std::string& firstPrefix, bool top = false);

void writeValueAfterKey(std::string& out, const Node& v, int indent) {
  // Empty collections are written flow-style as {} or [], since a key with nothing after it reads
  // as null.
  if (v.isMap() && !v.entries.empty()) {
    out += "\n";
    writeNode(out, v, indent + 2, std::string(indent + 2, ' '));
  } else if (v.isSeq() && !v.items.empty()) {
    out += "\n";
    writeNode(out, v, indent + 2, std::string(indent + 2, ' '));
  } else if (v.isMap()) {
    out += " {}\n";
  } else if (v.isSeq()) {
    out += " []\n";
  } else {
    out += " ";
    writeScalar(out, v, indent + 2);
  }
}

void writeNode(std::string& out, const Node& n, int indent, const std::string& firstPrefix, bool top) {
  bool first = true;
  if (n.isMap()) {
    for (const auto* e : ordered(n, top)) {
      out += first ? firstPrefix : std::string(indent, ' ');
      first = false;
      out += keyText(e->key) + ":";
      writeValueAfterKey(out, e->value, indent);
    }
    return;
  }
  for (const auto& item : n.items) {
    std::string prefix = (first ? firstPrefix : std::string(indent, ' ')) + "- ";
    first = false;
    // A non-empty collection item begins on the "- " line, e.g. "- a: 1" with later keys indented
    // under a.
    if ((item.isMap() && !item.entries.empty()) || (item.isSeq() && !item.items.empty())) {
      writeNode(out, item, indent + 2, prefix);
    } else {
      out += prefix;
      if (item.isMap()) out += "{}\n";
      else if (item.isSeq()) out += "[]\n";
      else writeScalar(out, item, indent + 2);
    }
  }
}

}  // namespace

std::string toYAML(const Node& n) {
  std::string out;
  if (n.isMap() || n.isSeq()) writeNode(out, n, 0, "");
  else writeScalar(out, n, 0);
  return out;
}

std::string serialize(const Project& p) {
  std::string out;
  // A project whose model is not a map yields empty text.
  if (p.model.isMap()) writeNode(out, p.model, 0, "", true);
  return out;
}

}  // namespace tess::compose
