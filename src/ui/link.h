#pragma once

#include <string>
#include <string_view>

namespace tess::ui {

// What to print for a link on the stream behind fd: a clickable OSC 8 hyperlink on a
// terminal (when NO_COLOR is empty), else the bare URL so that a log still holds
// something that opens. An empty URL gives the text.
std::string linkTo(int fd, std::string_view text, std::string_view url);

}  // namespace tess::ui
