/*
 * Ranks candidate names by Levenshtein distance to what was typed and formats them as the trailing
 * "Did you mean this?" lines of an error. suggestionsFor lowercases both sides, keeps a candidate
 * within two edits or starting with the typed text, and orders the kept ones by distance.
 */
#include "cli/framework/suggestions.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii_case.h"

namespace tess::cli {

namespace {
constexpr size_t kSuggestionDistance = 2;
}

// Keeps one row of the table plus the diagonal cell; for example "flga" against "flag" costs two
// substitutions, distance 2.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      // Deletion from the row above, insertion from the left, or substitution (free when the
      // letters match) from the diagonal.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> suggestionsFor(std::string_view typed, const std::vector<std::string>& candidates) {
  std::string t = base::lower(typed);
  std::vector<std::pair<size_t, std::string>> ranked;
  for (auto& c : candidates) {
    std::string lc = base::lower(c);
    size_t d = editDistance(t, lc);
    // An empty typed string is no prefix, so it keeps only candidates of at most two letters.
    bool prefix = !t.empty() && lc.starts_with(t);
    if (d > kSuggestionDistance && !prefix) continue;
    // Duplicates are matched on the original spelling, so names that differ only in case are both
    // kept.
    if (std::none_of(ranked.begin(), ranked.end(), [&](auto& r) { return r.second == c; })) ranked.emplace_back(d, c);
  }
  // Stable, so equal distances keep the candidates' order; distant prefix matches come last.
  std::stable_sort(ranked.begin(), ranked.end(), [](auto& x, auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (auto& r : ranked) out.push_back(r.second);
  return out;
}

std::string suggestionLines(const std::vector<std::string>& suggestions) {
  std::string out;
  if (!suggestions.empty()) {
    // Starts with two line breaks, leaving a blank line after the error's first line.
    out += "\n\nDid you mean this?";
    for (auto& s : suggestions) out += "\n\t" + s;
  }
  return out;
}

}  // namespace tess::cli
