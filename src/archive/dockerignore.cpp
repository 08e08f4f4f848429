/*
 * Compiles .dockerignore patterns into token lists and matches slash-separated paths against them.
 * compile splits a cleaned pattern into literal runs, single-character tokens and three kinds of
 * star, then picks the cheapest mode: exact comparison, suffix comparison, or a recursive walk
 * over the tokens. matchAt does that walk against a whole path, with a per-thread table of failed
 * (token, position) states when more than one variable-length token could make it backtrack;
 * mayMatchFrom runs the same walk against a directory prefix to tell whether an exception could
 * reach below it. The matcher applies patterns in order and lets the last matching one decide,
 * either over every parent of a path or from a per-directory state built while walking a tree.
 */
#include "archive/dockerignore.h"

#include <algorithm>
#include <utility>

#include "base/text_format.h"
#include "base/trim_space.h"

namespace tess::archive {
namespace {

// Reports the byte length of the rune at i through len; an invalid sequence, which decodeRune
// gives as -1, comes back as U+FFFD so callers still advance by the length it reports.
char32_t runeAt(std::string_view s, size_t i, int& len) {
  auto [r, n] = base::decodeRune(s, i);
  len = n;
  return r == static_cast<char32_t>(-1) ? U'\uFFFD' : r;
}

// Lit is a run of literal bytes, Star a "*" within one element, Any a "?", Class a bracket set,
// DirStar a "**" with more pattern after it (its "/" already consumed), AllStar a "**" that ends
// the pattern. lit is used only by Lit; ranges and negated only by Class.
struct Token {
  enum Kind { Lit, Star, Any, Class, DirStar, AllStar } kind;
  std::string lit;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool negated = false;
};

}  // namespace

struct DockerignoreMatcher::Pattern {
  enum Mode { Exact, Suffix, General };
  std::string text;  // cleaned, without the "!"
  bool exclusion = false;
  Mode mode = Exact;
  std::string literal;  // Exact: the unescaped text; Suffix: what follows "**"
  std::vector<Token> tokens;
  // A single variable token backtracks over each position at most once per try, so the failure
  // table is allocated only when two or more could multiply the work.
  bool memo = false;  // more than one token that can match a variable length
  // General patterns: literal text every match starts or ends with, to turn
  // most paths away before the full match.
  std::string head, tail;

  bool match(std::string_view path) const;
  // ti indexes tokens and si is a byte offset into path; failed, when given, is indexed by ti *
  // (path.size() + 1) + si.
  bool matchAt(std::string_view path, size_t ti, size_t si, std::vector<uint8_t>* failed) const;
  // Whether some path that starts with `prefix` could match.
  bool mayMatchFrom(std::string_view prefix, size_t ti, size_t si, std::vector<uint8_t>& failed) const;
};

namespace {

using Pattern = DockerignoreMatcher::Pattern;

// An endpoint may be escaped with "\", and a range is "lo-hi". Running out of text anywhere is an
// error, so "[a" fails; "]" closes the set only after at least one range, so "a[]b" fails rather
// than giving an empty set.
base::Result<void> parseClass(std::string_view p, size_t& i, Token& t) {
  // i is just past "[".
  auto esc = [&](char32_t& r) -> base::Result<void> {
    // An unescaped "-" or "]" cannot start an endpoint, which is why "[z-]" fails on reaching "]"
    // after the "-".
    if (i >= p.size() || p[i] == '-' || p[i] == ']') return base::failf("bad character class");
    if (p[i] == '\\' && ++i >= p.size()) return base::failf("unterminated character class");
    int n;
    r = runeAt(p, i, n);
    i += static_cast<size_t>(n);
    // At least the closing "]" must still follow each endpoint, so p[i] can be read below without
    // a bounds check.
    if (i >= p.size()) return base::failf("unterminated character class");
    return {};
  };
  // Only "^" negates; "[!a]" is a set holding "!" and "a".
  if (i < p.size() && p[i] == '^') {
    t.negated = true;
    i++;
  }
  for (;;) {
    if (i < p.size() && p[i] == ']' && !t.ranges.empty()) {
      i++;
      return {};
    }
    char32_t lo, hi;
    TESS_TRY_VOID(esc(lo));
    hi = lo;
    if (p[i] == '-') {
      i++;
      TESS_TRY_VOID(esc(hi));
    }
    t.ranges.emplace_back(lo, hi);
  }
}

// text is already cleaned and has no leading "!"; exclusion is recorded separately.
base::Result<Pattern> compile(std::string_view text, bool exclusion) {
  Pattern pat;
  pat.text = std::string(text);
  pat.exclusion = exclusion;
  std::vector<Token>& toks = pat.tokens;
  // Appending to the last Lit keeps each run of plain text in one token, which Exact mode and the
  // head/tail filters rely on.
  auto literal = [&](std::string_view s) {
    if (toks.empty() || toks.back().kind != Token::Lit) toks.push_back({Token::Lit, {}, {}, false});
    toks.back().lit.append(s);
  };
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '*') {
      if (i + 1 < text.size() && text[i + 1] == '*') {
        i += 2;
        if (i < text.size() && text[i] == '/') i++;
        toks.push_back({i == text.size() ? Token::AllStar : Token::DirStar, {}, {}, false});
      } else {
        i++;
        toks.push_back({Token::Star, {}, {}, false});
      }
    } else if (c == '?') {
      i++;
      toks.push_back({Token::Any, {}, {}, false});
    } else if (c == '[') {
      i++;
      Token t{Token::Class, {}, {}, false};
      if (auto r = parseClass(text, i, t); !r) return base::fail(r.error());
      toks.push_back(std::move(t));
    } else if (c == '\\') {
      // An escape takes the whole next rune as literal; runeAt is called only for its length.
      if (++i >= text.size()) return base::failf("trailing backslash");
      int n;
      runeAt(text, i, n);
      literal(text.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      // Non-ASCII literal text is appended byte by byte; the bytes merge in the same Lit.
      literal(text.substr(i, 1));
      i++;
    }
  }

  size_t variable = std::count_if(toks.begin(), toks.end(), [](const Token& t) {
    return t.kind == Token::Star || t.kind == Token::DirStar || t.kind == Token::AllStar;
  });
  pat.memo = variable > 1;
  bool plain = std::all_of(toks.begin(), toks.end(), [](const Token& t) { return t.kind == Token::Lit; });
  // cleanSlashPath never returns an empty string, so a plain pattern has exactly one Lit token.
  if (plain) {
    pat.mode = Pattern::Exact;
    pat.literal = toks.empty() ? "" : toks[0].lit;
  } else if (text.starts_with("**") &&
             text.find_first_of("*?[]\\", 2) == std::string_view::npos) {
    // A leading "**" followed by plain text matches any path that ends with
    // that text ("**/foo" also matches "foo" itself).
    pat.mode = Pattern::Suffix;
    pat.literal = std::string(text.substr(2));
  } else {
    pat.mode = Pattern::General;
    // Not plain, so toks is not empty here; head and tail stay empty when the pattern starts or
    // ends with a wildcard.
    if (toks.front().kind == Token::Lit) pat.head = toks.front().lit;
    if (toks.back().kind == Token::Lit) pat.tail = toks.back().lit;
  }
  return pat;
}

}  // namespace

// Whether tokens[ti..] match path[si..] up to its end. Only failures are recorded: a success
// returns straight up the chain, so the same state is never asked again after one.
bool Pattern::matchAt(std::string_view path, size_t ti, size_t si, std::vector<uint8_t>* failed) const {
  if (ti == tokens.size()) return si == path.size();
  // ti is below tokens.size() here, so the key stays inside the (tokens.size() + 1) * (path.size()
  // + 1) table that match allocates.
  size_t key = ti * (path.size() + 1) + si;
  if (failed && (*failed)[key]) return false;
  bool ok = false;
  const Token& t = tokens[ti];
  switch (t.kind) {
    case Token::Lit:
      ok = path.substr(si).starts_with(t.lit) && matchAt(path, ti + 1, si + t.lit.size(), failed);
      break;
    case Token::Any:
    case Token::Class:
      // An Any or Class needs a character left; "?" refuses "/" while a class tests only its
      // ranges.
      if (si < path.size()) {
        int n;
        char32_t r = runeAt(path, si, n);
        bool in;
        if (t.kind == Token::Any) {
          in = r != U'/';
        } else {
          in = std::any_of(t.ranges.begin(), t.ranges.end(),
                           [&](auto& rg) { return rg.first <= r && r <= rg.second; }) != t.negated;
        }
        ok = in && matchAt(path, ti + 1, si + static_cast<size_t>(n), failed);
      }
      break;
    // Advancing one byte at a time works for multi-byte runes as well, since no byte of such a
    // rune equals "/".
    case Token::Star:
      // One character at a time, so that with the memo every state is tried once.
      ok = matchAt(path, ti + 1, si, failed) ||
           (si < path.size() && path[si] != '/' && matchAt(path, ti, si + 1, failed));
      break;
    case Token::DirStar:
      ok = matchAt(path, ti + 1, si, failed);
      for (size_t j = si; !ok && j < path.size(); j++)
        if (path[j] == '/') ok = matchAt(path, ti + 1, j + 1, failed);
      break;
    case Token::AllStar:
      // Unlike Star, an AllStar may take "/" too.
      ok = matchAt(path, ti + 1, si, failed) || (si < path.size() && matchAt(path, ti, si + 1, failed));
      break;
  }
  if (!ok && failed) (*failed)[key] = 1;
  return ok;
}

// prefix is a directory path ending in "/". True as soon as the tokens can consume the whole
// prefix, since any continuation may follow; false when they diverge from it.
bool Pattern::mayMatchFrom(std::string_view prefix, size_t ti, size_t si, std::vector<uint8_t>& failed) const {
  // The prefix used up: whatever tokens are left can match some continuation.
  if (si == prefix.size()) return true;
  // The pattern ends inside the prefix, so it can only name the directory or something above it:
  // "!src" against "src/" stops here after consuming "src".
  if (ti == tokens.size()) return false;
  size_t key = ti * (prefix.size() + 1) + si;
  if (failed[key]) return false;
  bool ok = false;
  const Token& t = tokens[ti];
  switch (t.kind) {
    case Token::Lit: {
      std::string_view rest = prefix.substr(si);
      // A literal may run past the end of the prefix into the unseen continuation, so only the
      // part the prefix has must agree: "src/lib/b.js" against the rest "src/" passes.
      if (rest.size() <= t.lit.size()) ok = std::string_view(t.lit).starts_with(rest);
      else ok = rest.starts_with(t.lit) && mayMatchFrom(prefix, ti + 1, si + t.lit.size(), failed);
      break;
    }
    case Token::Any:
    case Token::Class: {
      int n;
      // si < prefix.size() is guaranteed by the first check.
      char32_t r = runeAt(prefix, si, n);
      bool in = t.kind == Token::Any ? r != U'/'
                                     : std::any_of(t.ranges.begin(), t.ranges.end(), [&](auto& rg) {
                                         return rg.first <= r && r <= rg.second;
                                       }) != t.negated;
      ok = in && mayMatchFrom(prefix, ti + 1, si + static_cast<size_t>(n), failed);
      break;
    }
    case Token::Star:
      ok = mayMatchFrom(prefix, ti + 1, si, failed) ||
           (prefix[si] != '/' && mayMatchFrom(prefix, ti, si + 1, failed));
      break;
    case Token::DirStar:
    case Token::AllStar:
      // Both can take every directory of the prefix, which ends with "/".
      ok = true;
      break;
  }
  if (!ok) failed[key] = 1;
  return ok;
}

// Exact and Suffix patterns are answered by string comparisons without the token walk.
bool Pattern::match(std::string_view path) const {
  switch (mode) {
    case Exact:
      return path == literal;
    case Suffix:
      return path.ends_with(literal) || (!literal.empty() && literal[0] == '/' && path == literal.substr(1));
    case General:
      break;
  }
  // A cheap filter before the walk; the size check keeps head and tail from overlapping, so head
  // "ab" and tail "ba" reject "aba".
  if (!path.starts_with(head) || !path.ends_with(tail) || path.size() < head.size() + tail.size()) return false;
  if (!memo) return matchAt(path, 0, 0, nullptr);
  // Reused per thread to avoid allocating on every call; it is reassigned to exactly the needed
  // size each time, and matchAt never calls match, so one buffer per thread is enough.
  thread_local std::vector<uint8_t> failed;
  failed.assign((tokens.size() + 1) * (path.size() + 1), 0);
  return matchAt(path, 0, 0, &failed);
}

// Empty and "." elements are dropped and ".." removes the element before it; a ".." that cannot go
// back is dropped in a rooted path and kept in a relative one. For example "./a/../b/" gives "b",
// "/x//y" gives "/x/y" and "" gives ".".
std::string cleanSlashPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // A kept ".." is never removed by a later one, so "../.." stays as it is.
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(e);
      continue;
    }
    parts.push_back(e);
  }
  if (parts.empty()) return rooted ? std::string(1, '/') : std::string(1, '.');
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  return out;
}

std::vector<std::string> parseDockerignore(std::string_view content) {
  std::vector<std::string> out;
  bool first = true;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    // The last line is read even without a trailing newline.
    content = nl == std::string_view::npos ? std::string_view{} : content.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    first = false;
    // A comment is recognised before trimming, so " #x" is a pattern.
    if (line.starts_with("#")) continue;
    line = base::trimSpace(line);
    if (line.empty()) continue;
    bool invert = line[0] == '!';
    // Space after "!" is trimmed too, so "! keep.txt" becomes "!keep.txt".
    if (invert) line = base::trimSpace(line.substr(1));
    std::string pattern;
    // A bare "!" yields the pattern "!", which create rejects.
    if (!line.empty()) {
      pattern = cleanSlashPath(line);
      // The leading "/" is dropped except from "/" itself, which stays as is.
      if (pattern.size() > 1 && pattern[0] == '/') pattern.erase(0, 1);
    }
    out.push_back(invert ? "!" + pattern : pattern);
  }
  return out;
}

DockerignoreMatcher::DockerignoreMatcher() = default;
DockerignoreMatcher::DockerignoreMatcher(DockerignoreMatcher&&) noexcept = default;
DockerignoreMatcher& DockerignoreMatcher::operator=(DockerignoreMatcher&&) noexcept = default;
DockerignoreMatcher::~DockerignoreMatcher() = default;

// Each pattern is trimmed and cleaned again, so a list not produced by parseDockerignore is
// handled the same way.
base::Result<DockerignoreMatcher> DockerignoreMatcher::create(const std::vector<std::string>& patterns) {
  DockerignoreMatcher m;
  for (const std::string& raw : patterns) {
    std::string_view trimmed = base::trimSpace(raw);
    if (trimmed.empty()) continue;
    std::string p = cleanSlashPath(trimmed);
    // p is never empty because cleanSlashPath returns at least one character.
    bool exclusion = p[0] == '!';
    if (exclusion) {
      if (p.size() == 1)
        return base::failf("invalid pattern \"!\": an exception needs a path after the \"!\"");
      p.erase(0, 1);
    }
    auto pat = compile(p, exclusion);
    if (!pat) return base::failf("invalid pattern {}: {}", base::quote(raw), pat.error().text());
    // Lets exceptionMayMatchBelow answer at once when no pattern is an exception.
    m.hasExceptions_ = m.hasExceptions_ || exclusion;
    m.patterns_.push_back(std::move(*pat));
  }
  return m;
}

// Patterns that cannot change the current answer are skipped, so each pattern is matched against
// the path and its parents only when it could flip the result.
bool DockerignoreMatcher::matchesOrParentMatches(std::string_view path) const {
  // The parent directories of a clean relative path are its prefixes that end
  // just before a "/".
  bool matched = false;
  for (const Pattern& pat : patterns_) {
    // An exclusion only matters once something matched, an inclusion only
    // before: the last pattern that matches wins.
    if (pat.exclusion != matched) continue;
    bool m = pat.match(path);
    // Each prefix ending just before a "/" is a parent: "node_modules/x/y.js" also tests
    // "node_modules" and "node_modules/x".
    for (size_t i = path.find('/'); !m && i != std::string_view::npos; i = path.find('/', i + 1))
      m = pat.match(path.substr(0, i));
    if (m) matched = !pat.exclusion;
  }
  return matched;
}

// A pattern matches dir or one of its parents when it matched the parent's state or matches dir
// itself; an empty parent state stands for the root, where no parent matched.
DockerignoreMatcher::DirState DockerignoreMatcher::enterDir(std::string_view dir, const DirState& parent) const {
  DirState st(patterns_.size());
  for (size_t i = 0; i < patterns_.size(); i++) st[i] = (!parent.empty() && parent[i]) || patterns_[i].match(dir);
  return st;
}

// dir[i] set means pattern i matched a parent, which counts as a match of the path, just as in
// matchesOrParentMatches.
bool DockerignoreMatcher::matchesIn(std::string_view path, const DirState& dir) const {
  bool matched = false;
  for (size_t i = 0; i < patterns_.size(); i++) {
    const Pattern& pat = patterns_[i];
    if (pat.exclusion != matched) continue;
    if ((!dir.empty() && dir[i]) || pat.match(path)) matched = !pat.exclusion;
  }
  return matched;
}

// The appended "/" makes the prefix cover only entries strictly below dir. Only exceptions are
// tried, each with its own failure table sized for that pattern.
bool DockerignoreMatcher::exceptionMayMatchBelow(std::string_view dir) const {
  if (!hasExceptions_) return false;
  std::string prefix(dir);
  prefix.push_back('/');
  std::vector<uint8_t> failed;
  for (const Pattern& pat : patterns_) {
    if (!pat.exclusion) continue;
    failed.assign((pat.tokens.size() + 1) * (prefix.size() + 1), 0);
    if (pat.mayMatchFrom(prefix, 0, 0, failed)) return true;
  }
  return false;
}

bool DockerignoreMatcher::empty() const { return patterns_.empty(); }

}  // namespace tess::archive
