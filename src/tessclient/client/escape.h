// Escaping of names placed in URLs: a name is one path segment whatever it holds (a
// slash inside it is encoded), and query values are query components.
#pragma once

#include <string>
#include <string_view>

namespace tess::client {

std::string pathEscape(std::string_view segment);
// Space becomes "+", every reserved character is encoded.
std::string queryEscape(std::string_view value);
// The URL with "?" and the "key=value" text appended, or "&" when it has a query.
std::string withQuery(std::string_view url, std::string_view keyValue);

}  // namespace tess::client
