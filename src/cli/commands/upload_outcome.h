// What became of an upload whose answer tess never got: cancelled by a signal, or
// cut off after its whole body had gone out. Only the platform's answers decide what
// is said, and only what they show.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "cli/framework/environment.h"
#include "tessclient/client/client.h"
#include "upload/deployment.h"

namespace tess::cli {

struct UploadOutcome {
  // The revision the upload became.
  std::optional<upload::Deployment> revision;
  // The platform will refuse the body should it still arrive.
  bool refused = false;
  // The time of day (HH:MM:SS) the platform last said it had no such upload.
  std::string notYetAt;
  // Why the platform could not say.
  std::optional<base::Error> unknown;
};

// After a signal: asks the platform to cancel the upload by its key; a platform that
// cannot cancel is asked a few times, over about ten seconds, whether it took it.
UploadOutcome cancelUpload(const base::Context& ctx, Environment& env, const client::Client& cl,
                           const std::string& app, const std::string& uploadKey);

// After a failure once the whole body was sent: asks, the same few times, whether
// the upload became a revision.
UploadOutcome lookUpUpload(const base::Context& ctx, Environment& env, const client::Client& cl,
                           const std::string& app, const std::string& uploadKey);

// "The platform had not taken the upload when last asked (HH:MM:SS); if it arrives,
// it will show at <where>": where is the application's page when it has one.
std::string notYetLine(const UploadOutcome& o, const std::string& appURL);

}  // namespace tess::cli
