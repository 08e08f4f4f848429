#include "cli/framework/json_output.h"

#include "ui/safe_text.h"

namespace tess::cli {

void addJSONFlag(Command& cmd, bool* target) {
  cmd.flags().boolVar(target, "json", 0, false, "print the result as JSON");
}

void printJSON(std::ostream& out, const json::Json& doc) {
  // Text from the platform was valid UTF-8 when it was parsed; replacing keeps a
  // stray byte from ever aborting the output. The writer escapes C0 controls but not
  // DEL or C1 ones, which a terminal would act on.
  out << ui::safeJSON(doc.dump(2, ' ', false, json::Json::error_handler_t::replace)) << "\n" << std::flush;
}

}  // namespace tess::cli
