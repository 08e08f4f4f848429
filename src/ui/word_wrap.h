// Prose filled to the width of a terminal, broken only between words, so that a
// word is never split across two rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tess::ui {

// The words of text (split at spaces and line breaks) filled into lines of at most
// `columns` cells. A word longer than a line stands alone on its own line, whole.
// columns <= 0: one line.
std::vector<std::string> wrapWords(std::string_view text, int columns);

}  // namespace tess::ui
