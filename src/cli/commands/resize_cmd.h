// tess resize: the CPU and memory ceiling of one running service, without a deploy.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tessclient/client/deployment_control.h"

namespace tess::cli {

class Environment;

// Cores as typed ("0.5", "2", "1e-3") into nanocores.
base::Result<int64_t> parseCPUs(std::string_view text);
// A size with an optional K, M or G unit (all powers of 1024) into bytes.
base::Result<int64_t> parseMemory(std::string_view text);
// Flag errors first: --reset alone, or at least one of --cpus and --memory.
base::Result<client::ResizeRequest> buildResizeRequest(const std::string& cpus, const std::string& memory, bool reset);
// "unlimited", or the cores in the shortest exact decimal and " CPU".
std::string cpuText(std::optional<int64_t> nanos);
void printResize(std::ostream& out, const std::string& app, const client::Resize& r, bool reset);
base::Error explainResizeFailure(const Environment& env, const base::Error& err);

}  // namespace tess::cli
