#include "cli/exit_code.h"

namespace tess::cli {

const base::Error errInterrupted("interrupted");
const base::Error errTerminated("terminated");

base::Error exitError(int code, base::Error err) {
  std::string text = err.text();
  return base::Error::withPayload(ExitCodePayload{code}, std::move(text), std::move(err));
}

int ExitCode(const base::Context& root, const base::Result<void>& result) {
  if (!result) {
    if (auto* p = result.error().find<ExitCodePayload>()) return p->code;
  }
  if (auto cause = root.cause(); cause && cause->is(errTerminated)) return 143;
  return result ? 0 : 1;
}

}  // namespace tess::cli
