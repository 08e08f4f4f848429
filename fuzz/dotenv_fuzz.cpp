// The env-file format, both as read with substitution and in raw mode (first byte).
#include <string_view>

#include "compose/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool raw = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  tess::compose::Lookup lookup = [](std::string_view k) -> std::optional<std::string> {
    if (k == "HOST_VAR") return "from-host";
    if (k == "EMPTY") return "";
    return std::nullopt;
  };
  (void)tess::compose::parseDotenv(text, "fuzz.env", lookup, raw);
  return 0;
}
