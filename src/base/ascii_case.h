// Letter case of ASCII text. Bytes outside A-Z and a-z (UTF-8 included) are left
// alone whatever the locale, as protocol keywords and header names need.
#pragma once

#include <string>
#include <string_view>

namespace tess::base {

std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Equal but for the case of ASCII letters, as header names and schemes compare.
bool equalFold(std::string_view a, std::string_view b);

// A sentence from a library ("Could not resolve host: x") as the cause in one of our
// messages, which read in lower case. Acronyms ("SSL: ...") stay as they are.
std::string lowerFirst(std::string s);

}  // namespace tess::base
