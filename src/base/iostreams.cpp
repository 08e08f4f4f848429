/*
 * Builds CapturedIO's string streams and lends them out through streams() as raw pointers, so the
 * CapturedIO must outlive every IOStreams it hands out; descriptors stay -1 from IOStreams'
 * defaults.
 */
#include "base/iostreams.h"

#include <sstream>

namespace tess::base {

CapturedIO::CapturedIO(std::string input)
    : in(std::make_unique<std::istringstream>(std::move(input))),
      out(std::make_unique<std::ostringstream>()),
      err(std::make_unique<std::ostringstream>()) {}

IOStreams CapturedIO::streams() { return IOStreams{.in = in.get(), .out = out.get(), .err = err.get()}; }
std::string CapturedIO::outText() const { return out->str(); }
std::string CapturedIO::errText() const { return err->str(); }

}  // namespace tess::base
