#include "cli/commands/upload_outcome.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "tessclient/client/api_error.h"
#include "upload/bundle_upload.h"

namespace tess::cli {

namespace {

using namespace std::chrono_literals;

// A body already in the platform's socket may take a few seconds to become a
// revision: this many lookups, this far apart, before saying "not yet".
constexpr int kLookups = 4;
constexpr base::Duration kLookupGap = 3s;
// The longest one cancel or lookup may take; the user is already waiting to leave.
constexpr base::Duration kAnswerLimit = 5s;

std::string timeOfDay(base::WallTime t) {
  return fmt::format("{:%H:%M:%S}", fmt::localtime(std::chrono::system_clock::to_time_t(t)));
}

// Lookups until the platform names the revision, or the last "not yet". A failed
// lookup after a "not yet" does not unsay it; one the platform asked to wait for is
// made again after that wait, while lookups are left.
UploadOutcome recheck(const base::Context& ctx, Environment& env, const client::Client& cl, const std::string& app,
                      const std::string& uploadKey) {
  UploadOutcome o;
  base::Duration gap{0};
  for (int i = 0; i < kLookups; ++i) {
    if (i > 0 && !env.clock.sleep(ctx, gap)) break;
    gap = kLookupGap;
    auto found = upload::findUpload(ctx.withTimeout(kAnswerLimit), cl, app, env.options.org, uploadKey);
    if (!found) {
      if (base::Duration wait = client::retryWait(found.error()); wait > base::Duration::zero() && i + 1 < kLookups) {
        gap = wait;
        continue;
      }
      if (o.notYetAt.empty()) o.unknown = found.error();
      return o;
    }
    if (*found) {
      o.revision = **found;
      o.notYetAt.clear();
      return o;
    }
    o.notYetAt = timeOfDay(env.clock.wallNow());
  }
  return o;
}

// The cancel, made once more after the wait a busy platform asks for.
base::Result<std::optional<upload::Deployment>> cancelOnce(const base::Context& asking, Environment& env,
                                                           const client::Client& cl, const std::string& app,
                                                           const std::string& uploadKey) {
  auto cancelled = upload::cancelUpload(asking.withTimeout(kAnswerLimit), cl, app, env.options.org, uploadKey);
  base::Duration wait = cancelled ? base::Duration{0} : client::retryWait(cancelled.error());
  if (wait == base::Duration::zero() || !env.clock.sleep(asking, wait)) return cancelled;
  return upload::cancelUpload(asking.withTimeout(kAnswerLimit), cl, app, env.options.org, uploadKey);
}

}  // namespace

UploadOutcome cancelUpload(const base::Context& ctx, Environment& env, const client::Client& cl,
                           const std::string& app, const std::string& uploadKey) {
  // The signal has ended ctx; the platform is still asked.
  base::Context asking = ctx.withoutCancel();
  auto cancelled = cancelOnce(asking, env, cl, app, uploadKey);
  UploadOutcome o;
  if (cancelled) {
    if (*cancelled)
      o.revision = **cancelled;
    else
      o.refused = true;
    return o;
  }
  // A bare 404 is a platform without the cancel: it can still say whether it took it.
  const auto* api = cancelled.error().find<client::APIError>();
  if (!api || api->status != 404 || api->explained) {
    o.unknown = cancelled.error();
    return o;
  }
  return recheck(asking, env, cl, app, uploadKey);
}

UploadOutcome lookUpUpload(const base::Context& ctx, Environment& env, const client::Client& cl,
                           const std::string& app, const std::string& uploadKey) {
  return recheck(ctx, env, cl, app, uploadKey);
}

std::string notYetLine(const UploadOutcome& o, const std::string& appURL) {
  std::string where = appURL.empty() ? "among the application's revisions" : "at " + appURL;
  return fmt::format("The platform had not taken the upload when last asked ({}); if it arrives, it will show {}.",
                     o.notYetAt, where);
}

}  // namespace tess::cli
