#pragma once

#include <string>
#include <string_view>

#include "base/iostreams.h"

namespace tess::ui {

// What to print for a link on a stream that shows `display`: a clickable OSC 8
// hyperlink where colour and styles are allowed, else the bare URL so that a log
// still holds something that opens. An empty URL gives the text.
std::string linkTo(base::Display display, std::string_view text, std::string_view url);

}  // namespace tess::ui
