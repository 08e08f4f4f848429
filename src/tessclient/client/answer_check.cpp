/*
 * Builds the error for a decoded answer that lacks a field the caller needs, with the field name
 * quoted.
 */
#include "tessclient/client/answer_check.h"

#include <fmt/format.h>

#include "base/text_format.h"

namespace tess::client {

base::Error missingField(std::string_view method, std::string_view path, std::string_view field) {
  return base::Error(fmt::format("the answer to {} {} has no {}", method, path, base::quote(field)));
}

}  // namespace tess::client
