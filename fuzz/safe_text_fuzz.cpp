// The terminal sanitiser and the UTF-8 repair on any bytes: what they give back is
// valid UTF-8 without a control a terminal would act on, and a second pass changes
// nothing.
#include <cstdlib>
#include <string_view>

#include "base/text_format.h"
#include "base/valid_utf8.h"
#include "ui/safe_text.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool noTerminalControls(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [r, len] = tess::base::decodeRune(s, i);
    if (r == char32_t(-1)) return false;
    if ((r < 0x20 && r != '\t' && r != '\n') || (r >= 0x7F && r <= 0x9F)) return false;
    i += size_t(len);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string safe = tess::ui::safeText(in);
  require(noTerminalControls(safe));
  require(tess::ui::safeText(safe) == safe);
  // Nothing of ours was linked, so nothing may be kept.
  require(tess::ui::safeTextKeepingLinks(in) == safe);

  std::string valid = tess::base::validUTF8(in);
  require(tess::base::validUTF8(valid) == valid);
  for (size_t i = 0; i < valid.size();) {
    auto [r, len] = tess::base::decodeRune(valid, i);
    require(r != char32_t(-1));
    i += size_t(len);
  }
  return 0;
}
