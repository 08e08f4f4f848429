// Variable substitution of one compose value: every form, nested defaults included.
#include <set>
#include <string_view>

#include "compose/interpolation.h"

// NESTED's value below is itself a reference, so the lookup can hand back text that holds another
// substitution.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Handed to the Interpolator by pointer; it is built fresh for each input, so nothing from one
  // run reaches the next.
  std::set<std::string> unset;
  tess::compose::Interpolator in{[](std::string_view k) -> std::optional<std::string> {
                                   if (k == "TAG") return "1.0";
                                   if (k == "EMPTY") return "";
                                   if (k == "NESTED") return "${TAG}";
                                   return std::nullopt;
                                 },
                                 &unset};
  (void)in.expand(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
