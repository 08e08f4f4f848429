// The local container engine through its `docker` command line: whether it has
// an image, pulling it, its platform, and saving it as a gzip archive. Every
// command is bound to the caller's context and killed when the context ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace tess::dockercli {

// Refuses what docker could read as something other than an image reference: an
// empty one, one starting with "-" (an option to docker), or one with characters
// no reference has. Every function below checks its reference this way first.
base::Result<void> checkReference(const std::string& ref);

// Whether `docker` is on the search path.
bool available();
// Whether the engine has the image; an error only when docker could not be run.
base::Result<bool> inspect(const base::Context& ctx, const std::string& ref);
base::Result<void> pull(const base::Context& ctx, const std::string& ref);
// "os/arch" of the local copy, or empty on any failure.
std::string platform(const base::Context& ctx, const std::string& ref);
// Streams `docker save` into a gzip archive at path (created or truncated) and
// returns the lowercase hex SHA-256 of the uncompressed stream. Removing the
// file after a failure is the caller's job.
// `progress` hears the bytes of the image read so far.
base::Result<std::string> save(const base::Context& ctx, const std::string& ref, const std::string& path,
                               const std::function<void(int64_t)>& progress = {});

}  // namespace tess::dockercli
