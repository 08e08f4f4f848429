// Text that tess did not write itself (the platform's messages and names, build
// output, a project file's values) goes through here before it reaches a terminal,
// so that no escape sequence in it can write the clipboard, retitle the window or
// redraw the screen. C0 and C1 control characters other than tab and newline, DEL
// and bytes that are not UTF-8 are shown escaped: "\x1b", "\u009b", "\xff".
// Colour and links are added after this, never before.
#pragma once

#include <string>
#include <string_view>

namespace tess::ui {

std::string safeText(std::string_view s);

// The same for text that may already hold links made by linkTo in this process (an
// error message, a spinner's closing line): those are kept, everything else is
// escaped. A sequence that merely looks like one of ours is escaped too.
std::string safeTextKeepingLinks(std::string_view s);

// The same for a service's own output (log lines), whose colours and styles (SGR
// sequences: ESC [ parameters m) are kept; every other sequence is escaped.
std::string safeTextKeepingColour(std::string_view s);

// A dumped JSON document with DEL and the C1 controls written as \u escapes, which
// the JSON writer leaves raw; the document means the same.
std::string safeJSON(std::string_view json);

// Records a sequence linkTo made, for safeTextKeepingLinks.
void rememberOwnLink(const std::string& sequence);

}  // namespace tess::ui
