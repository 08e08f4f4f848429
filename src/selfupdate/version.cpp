/*
 * Orders two version strings by parsing each into a numeric core and a list of pre-release
 * identifiers, then comparing cores part by part with missing parts taken as 0, then letting a
 * release outrank any pre-release of the same core, then comparing identifiers pairwise. Nothing
 * fails: unreadable parts count as 0.
 */
#include "selfupdate/version.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/trim_space.h"

namespace tess::selfupdate {

namespace {

// Always returns at least one part: "" gives one empty part and "1..2" gives an empty middle part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t i = s.find(sep);
    parts.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return parts;
    s.remove_prefix(i + 1);
  }
}

// An empty part is not a number, so an empty core part is replaced by "0".
bool isNumber(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numbers are compared as digit strings so that no length overflows.
int compareNumbers(std::string_view a, std::string_view b) {
  // Leading zeros are dropped so "007" equals "7", and an all-zero string becomes empty so "000"
  // equals "0".
  auto strip = [](std::string_view s) {
    size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view{} : s.substr(i);
  };
  a = strip(a);
  b = strip(b);
  // Once stripped, the longer digit string is the larger number.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

struct Parsed {
  std::vector<std::string_view> core;  // non-numbers already replaced by "0"
  std::vector<std::string_view> pre;
};

Parsed parse(std::string_view v) {
  v = base::trimSpace(v);
  // Only a lowercase v is dropped.
  if (v.starts_with('v')) v.remove_prefix(1);
  // Everything from the first '+' is build metadata and ignored.
  v = v.substr(0, v.find('+'));
  Parsed p;
  // Only the first dash splits, so "snapshot-6503187" stays one identifier; a trailing dash leaves
  // no pre-release.
  size_t dash = v.find('-');
  std::string_view core = v.substr(0, dash);
  for (std::string_view part : split(core, '.')) p.core.push_back(isNumber(part) ? part : "0");
  if (dash != std::string_view::npos && dash + 1 < v.size()) p.pre = split(v.substr(dash + 1), '.');
  return p;
}

int compareIdentifiers(std::string_view a, std::string_view b) {
  bool an = isNumber(a), bn = isNumber(b);
  if (an && bn) return compareNumbers(a, b);
  // A numeric identifier ranks below any alphanumeric one: "rc" is newer than "9".
  if (an != bn) return an ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  Parsed pa = parse(a), pb = parse(b);
  for (size_t i = 0; i < std::max(pa.core.size(), pb.core.size()); ++i) {
    std::string_view x = i < pa.core.size() ? pa.core[i] : "0";
    std::string_view y = i < pb.core.size() ? pb.core[i] : "0";
    if (int c = compareNumbers(x, y)) return c;
  }
  // A build without pre-release identifiers is newer than one with them: "0.1.80" beats
  // "0.1.80-snapshot-6503187".
  if (pa.pre.empty() || pb.pre.empty()) {
    if (pa.pre.empty() && pb.pre.empty()) return 0;
    return pa.pre.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < std::min(pa.pre.size(), pb.pre.size()); ++i)
    if (int c = compareIdentifiers(pa.pre[i], pb.pre[i])) return c;
  if (pa.pre.size() == pb.pre.size()) return 0;
  // When one list is a prefix of the other, the longer list is newer: "alpha" is older than
  // "alpha.1".
  return pa.pre.size() < pb.pre.size() ? -1 : 1;
}

}  // namespace tess::selfupdate
