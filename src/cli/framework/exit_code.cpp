#include "cli/framework/exit_code.h"

namespace tess::cli {

const base::Error errInterrupted("interrupted");
const base::Error errTerminated("terminated");

base::Error exitError(int code, base::Error err) {
  std::string text = err.text();
  return base::Error::withPayload(ExitCodePayload{code}, std::move(text), std::move(err));
}

int exitCode(const base::Context& root, const base::Result<void>& result) {
  if (!result) {
    // The system keeps the low eight bits of a status; a failure must not read as 0.
    if (auto* p = result.error().find<ExitCodePayload>()) return (p->code & 0xff) == 0 ? 1 : p->code;
  }
  if (auto cause = root.cause(); cause && cause->is(errTerminated)) return 143;
  return result ? 0 : 1;
}

}  // namespace tess::cli
