// The small text forms messages share: Go-style %q quoting, %v of a list of
// strings, and compact durations (0s, 400ms, 1.3s, 1m2.5s, 1h0m0s).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"

namespace tess::base {

// Double-quoted with backslash escapes; non-printable runes and invalid UTF-8 bytes
// escaped (\x, \u, \U), printable Unicode kept as it is.
std::string quote(std::string_view s);

// "[a b c]": items separated by spaces inside square brackets.
std::string plainList(const std::vector<std::string>& items);

// s ending as a sentence does: a full stop added unless it ends in ".", "!" or "?",
// so that another sentence can follow it.
std::string asSentence(std::string_view s);

// Compact unit notation: "0s", "1.5µs", "400ms", "1.3s", "1m2.5s", "1h0m0s".
std::string formatDuration(Duration d);

// d rounded to a multiple of m, halves away from zero; m <= 0 leaves d unchanged.
Duration roundDuration(Duration d, Duration m);
// d truncated towards zero to a multiple of m.
Duration truncateDuration(Duration d, Duration m);

// Decodes one UTF-8 rune at s[i]; returns the rune and its length, or (-1, 1) when
// the byte there does not start a valid encoding.
std::pair<char32_t, int> decodeRune(std::string_view s, size_t i);
void appendRune(std::string& out, char32_t r);
// Number of runes (invalid bytes count one each).
size_t runeCount(std::string_view s);

}  // namespace tess::base
