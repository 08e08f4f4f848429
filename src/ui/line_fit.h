// A line cut to the columns a terminal has, so that redrawing it in place never
// wraps onto a second row that a carriage return cannot reach.
#pragma once

#include <string>
#include <string_view>

namespace tess::ui {

// The columns text takes on a terminal: escape sequences (styles, links) take none,
// East Asian wide characters two, combining marks none.
int cellWidth(std::string_view text);

// text when it fits in `columns` cells; else cut so that it and a closing "…" do,
// with any style or link still open at the cut closed. columns <= 0: unknown, text
// as it is.
std::string fitLine(std::string_view text, int columns);

}  // namespace tess::ui
