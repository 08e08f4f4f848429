// "Did you mean this?" for a mistyped command, subcommand or flag: the candidates
// within two edits of what was typed, or starting with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tess::cli {

// Closest first; letter case is ignored.
std::vector<std::string> suggestionsFor(std::string_view typed, const std::vector<std::string>& candidates);

// What follows the error's first line: the suggestions, if any, starting with a line
// break; "" for none.
std::string suggestionLines(const std::vector<std::string>& suggestions);

// Levenshtein distance.
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace tess::cli
