// tess deploy: name the target, load and pack the compose project, print the plan,
// check the target on the platform, upload the bundle as a new revision, and follow
// it. Each numbered step of runDeploy() hands the next what it needs; the steps'
// insides live with their own areas (bundle, upload, preflight, protection, follow).
#include "cli/commands/deploy_cmd.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>

#include "base/clock.h"
#include "base/text_format.h"
#include "bundle/dropped.h"
#include "bundle/load_selected.h"
#include "bundle/shell_variables.h"
#include "cli/commands/allow_outside.h"
#include "cli/commands/big_context_warning.h"
#include "cli/framework/command.h"
#include "cli/commands/commands.h"
#include "cli/follow/follow.h"
#include "cli/commands/human_bytes.h"
#include "cli/follow/interrupt.h"
#include "cli/commands/login_cmd.h"
#include "cli/framework/environment.h"
#include "cli/follow/preflight.h"
#include "cli/framework/prompt.h"
#include "cli/follow/protection_sync.h"
#include "cli/commands/resolve.h"
#include "cli/commands/upload_outcome.h"
#include "cli/follow/explain.h"
#include "cli/follow/watch_flags.h"
#include "cli/follow/watch_mode.h"
#include "forward/forwarder.h"
#include "os/file_names.h"
#include "tessclient/client/api_error.h"
#include "tessclient/client/applications.h"
#include "tessclient/client/held_images.h"
#include "tessclient/config/credentials.h"
#include "ui/link.h"
#include "ui/spinner.h"
#include "upload/bundle_upload.h"
#include "ui/safe_text.h"
#include "os/path_text.h"

namespace tess::cli {

namespace {

using namespace std::chrono_literals;

// How long a dry run waits for the adoption preview.
constexpr base::Duration kAdoptionPreviewLimit = 10s;

// The held-image check of one application: which of these image and context
// hashes the platform already holds.
forward::HeldLookup heldFromPlatform(const base::Context& ctx, const client::Client& cl, const std::string& app,
                                     const std::string& org) {
  return [&ctx, &cl, app, org](const std::vector<std::string>& images,
                               const std::vector<std::string>& contexts) -> base::Result<forward::HeldAnswer> {
    auto sets = TESS_TRY(client::heldImages(ctx, cl, app, org, images.empty() ? nullptr : &images,
                                            contexts.empty() ? nullptr : &contexts));
    return forward::HeldAnswer{std::move(sets.images), std::move(sets.contexts)};
  };
}

// The bytes of the archives that go with the upload, each counted once.
int64_t archiveBytes(const std::vector<std::string>& paths) {
  std::set<std::string> seen;
  int64_t n = 0;
  for (const auto& p : paths) {
    std::error_code ec;
    auto size = std::filesystem::file_size(os::pathOf(p), ec);
    if (!ec && seen.insert(p).second) n += static_cast<int64_t>(size);
  }
  return n;
}

// Step 17: service images and base images the platform may not pull on its own,
// staged here and reported. Every archive made on the way is added to tempFiles as
// soon as it is known, so the caller removes it however the run ends; that
// includes archives of a second reference to content already sent, which the
// report does not name. `uploadBytes` gets the size of the archives to upload.
std::vector<upload::ForwardedImage> forwardImages(const base::Context& ctx, Environment& env, const client::Client& cl,
                                                  const std::string& app, bundle::Bundle& b,
                                                  std::vector<std::string>& tempFiles, int64_t& uploadBytes) {
  auto& out = *env.io.out;
  auto forwarder = forward::Forwarder::standard(
      [&ctx, &env](const std::string& question) {
        auto yes = confirm(ctx, env, question);
        return yes && *yes;
      },
      *env.io.err);
  // A status line while an image is pulled or saved, so a slow registry is seen.
  std::unique_ptr<ui::Spinner> staging;
  forwarder.status = [&env, &staging](std::string_view verb, const std::string& ref, int64_t bytes) {
    std::string label = bytes > 0 ? fmt::format("{} {}  {}", verb, ref, humanBytes(bytes)) : fmt::format("{} {}", verb, ref);
    if (staging)
      staging->label(std::move(label));
    else
      staging = env.outSpinner(std::move(label));
  };
  forwarder.statusDone = [&staging] {
    if (staging) staging->stop();
    staging.reset();
  };
  auto held = heldFromPlatform(ctx, cl, app, env.options.org);
  auto images = forwarder.forwardImages(ctx, b.pullImages, held);
  for (const auto& im : images)
    if (!im.tarGzPath.empty()) tempFiles.push_back(im.tarGzPath);
  auto reported = forward::reportForwardedImages(out, images);
  tempFiles.insert(tempFiles.end(), reported.begin(), reported.end());
  auto bases = forwarder.forwardBaseImages(ctx, b, held);
  tempFiles.insert(tempFiles.end(), bases.begin(), bases.end());
  forward::reportForwardedBases(out, b);
  out << std::flush;
  reported.insert(reported.end(), bases.begin(), bases.end());
  uploadBytes = archiveBytes(reported);
  return images;
}

std::string tenths(base::Duration d) { return base::formatDuration(base::roundDuration(d, 100ms)); }

std::string contextCount(size_t n) { return n == 1 ? "1 build context" : fmt::format("{} build contexts", n); }

// What the user allowed from outside the project is still said once more.
void warnOutsideProject(std::ostream& err, const bundle::Bundle& b) {
  for (const auto& f : b.localFiles)
    if (f.outside)
      err << ui::safeText(fmt::format("warning: {} lies outside the project directory and is uploaded: {}\n", f.key,
                                      f.real));
  err << std::flush;
}

// Each file whose content leaves the machine, by path: contexts have lines of their
// own above.
void printLocalFiles(std::ostream& out, const bundle::Bundle& b) {
  for (const auto& f : b.localFiles)
    if (f.kind == "secret" || f.kind == "config" || f.kind == "env_file")
      out << ui::safeText(fmt::format("  {} {:<{}} {}\n", f.kind, f.name, 21 - f.kind.size(),
                                      bundle::displayPath(b.projectDir, f.path)));
}

void printPlan(std::ostream& out, const bundle::Bundle& b) {
  out << ui::safeText(fmt::format("Compose:      {} \u2014 {} service(s), {} build context(s)\n", b.projectName,
                                  b.serviceNames.size(), b.contexts.size()));
  // Every row's columns line up, however long a name or path.
  struct Row {
    std::string kindAndName, dir, rest;
  };
  std::vector<Row> rows;
  for (const auto& c : b.contexts) {
    rows.push_back({"build " + c.service, c.relContext,
                    fmt::format("sha256:{}  ({})", c.sha256.substr(0, 12),
                                humanBytes(static_cast<int64_t>(c.tarGz.size())))});
    // Packed here and uploaded with the build context, so shown like one.
    for (const auto& a : c.additionalContexts)
      if (a.local)
        rows.push_back({"context " + c.service + ":" + a.name, bundle::displayPath(b.projectDir, a.dir),
                        fmt::format("sha256:{}  ({})", a.sha256.substr(0, 12),
                                    humanBytes(static_cast<int64_t>(a.tarGz.size())))});
  }
  size_t nameWidth = 22, dirWidth = 0;
  for (const auto& r : rows) {
    nameWidth = std::max(nameWidth, base::runeCount(r.kindAndName));
    dirWidth = std::max(dirWidth, base::runeCount(r.dir));
  }
  for (const auto& r : rows)
    out << ui::safeText(fmt::format("  {}{} {}{}  {}\n", r.kindAndName,
                                    std::string(nameWidth - base::runeCount(r.kindAndName), ' '), r.dir,
                                    std::string(dirWidth - base::runeCount(r.dir), ' '), r.rest));
  printLocalFiles(out, b);
  std::string services;
  for (const auto& s : b.serviceNames) services += (services.empty() ? "" : ", ") + s;
  out << ui::safeText(fmt::format("Services:     {}\n", services));
  if (b.partial) out << "Partial:      yes \u2014 a running service this revision omits keeps its tasks\n";
}

// Step 11: the plan is all a dry run does, plus the adoption preview when a token
// lets us ask for one.
base::Result<void> finishDryRun(const base::Context& ctx, Environment& env, const std::string& app,
                                const bundle::Bundle& b) {
  auto& out = *env.io.out;
  if (auto cl = env.client()) {
    // A plan that is already printed must not wait minutes on a slow platform.
    auto limited = ctx.withTimeout(kAdoptionPreviewLimit);
    auto preview = client::previewAdoption(limited, *cl, app, env.options.org, b.composeYAML);
    if (preview)
      for (const auto& line : adoptionLines(*preview)) out << ui::safeText(line) << "\n";
    else if (limited.done() && !ctx.done())
      out << fmt::format("Adoption:     preview skipped \u2014 {} did not answer within {}\n", env.options.endpoint,
                         base::formatDuration(kAdoptionPreviewLimit));
  }
  out << "\ndry-run: packaged but not uploaded\n" << std::flush;
  return {};
}

// Step 12: a token from anywhere, or pasted now, stored for the endpoint, and made
// the one the environment's client uses.
base::Result<Resolved> tokenForUpload(const base::Context& ctx, Environment& env) {
  const auto& g = env.options;
  const ResolvedToken& found = env.token();
  if (found.refused) return base::fail(*found.refused);
  if (!found.value.empty()) return Resolved(found);
  // A store that a save would refuse too fails now, not after the paste.
  if (found.storeTrouble && !found.storeTrouble->find<client::config::UnreadableStore>())
    return base::fail(noTokenError(found, g.endpoint));
  // The pasted token would go where the stored one would not.
  TESS_TRY_VOID(checkTokenDestination(g, "prompt"));
  *env.io.out << ui::safeText(fmt::format("\nNo API token configured for {}\n\n", g.endpoint)) << std::flush;
  auto pasted = promptForToken(ctx, env, g.endpoint, false);
  if (!pasted) return base::fail(base::wrap(pasted.error(), kNoTokenMessage));
  TESS_TRY_VOID(checkNewToken(
      ctx, env, *pasted, "the pasted token",
      fmt::format("copy the whole token from {} and try again", tokenPageURLWithLabel(g.endpoint, ""))));
  TESS_TRY_VOID(saveToken(env, g.endpoint, *pasted));
  env.useToken(Resolved{*pasted, "prompt"});
  return env.token();
}

// A signal during the upload: the body may already have reached the platform in
// full, so the upload is cancelled by its key and the platform's answer is what is
// said. The result is the signal's, so the exit code is an interrupt's.
base::Error reportCancelledUpload(const base::Context& ctx, Environment& env, const client::Client& cl,
                                  const std::string& app, const std::string& appURL, const std::string& uploadKey) {
  UploadOutcome o = cancelUpload(ctx, env, cl, app, uploadKey);
  auto& out = *env.io.out;
  if (o.revision)
    out << fmt::format("\nThe platform took the upload before the cancel: revision #{} is queued \u2014 {}\n",
                       o.revision->sequence, watchAt(env, *o.revision));
  else if (o.refused)
    out << "\nCancelled before the platform took the upload.\n";
  else if (!o.notYetAt.empty())
    out << "\nCancelled. " << ui::safeText(notYetLine(o, appURL)) << "\n";
  else
    out << "\nCancelled during the upload, and the platform could not say whether it took it: look at the "
           "deployment's newest revision before deploying again.\n";
  out << std::flush;
  return ctx.cause().value_or(base::errCanceled);
}

// The upload failed after its whole body went out: the platform may have made the
// revision and lost only its answer. The revision when it says so; else the failure,
// with what the platform said about the upload.
base::Result<upload::Deployment> afterLostAnswer(const base::Context& ctx, Environment& env, const client::Client& cl,
                                                 const std::string& app, const std::string& appURL,
                                                 const std::string& uploadKey, const base::Error& failure) {
  UploadOutcome o = lookUpUpload(ctx, env, cl, app, uploadKey);
  if (o.revision) {
    *env.io.out << fmt::format("\nThe platform's answer was lost, but revision #{} was created \u2014 {}\n",
                               o.revision->sequence, watchAt(env, *o.revision))
                << std::flush;
    return *o.revision;
  }
  // "Try again" could make a second revision of the same files: what to do instead
  // follows the cause.
  std::string cause = explain(failure).text();
  if (auto at = cause.find(" \u2014 try again"); at != std::string::npos) cause.resize(at);
  if (!o.notYetAt.empty()) return base::fail(base::errorf("{}\n{}", cause, notYetLine(o, appURL)));
  std::string where = appURL.empty() ? "the deployment's newest revision" : appURL;
  return base::fail(base::errorf(
      "{}\nThe whole upload was sent, so the revision may have been created: look at {} before deploying again", cause,
      where));
}

base::Result<void> runDeploy(const base::Context& ctx, const DeployOptions& o, Environment& env, RunReport& report) {
  auto& out = *env.io.out;
  auto& err = *env.io.err;
  const auto& g = env.options;
  base::Clock& clock = env.clock;

  // 1-6: names, dry-run decision, and every flag check, before anything is read.
  auto app = TESS_TRY(requireApp(env, o.app));
  auto deployment = resolveDeployment(env, o.deployment);
  report.application = app.value;
  report.deployment = deployment.value;
  bool dryRun = o.dryRun.value_or(g.project.dryRun);
  bundle::Selection selection{o.profile, o.services};
  TESS_TRY_VOID(selection.validate());
  TESS_TRY_VOID(checkWatchFlags(o.watch, o.detach, dryRun, deployment.value, o.watchRoots));
  std::string onInterrupt = TESS_TRY(resolveOnInterrupt(env, o.onInterrupt));

  // 7: what is deployed where, and why those names.
  out << ui::safeText(fmt::format("Application:  {}{}\n", app.value, provenanceNote(app.source)));
  // Without a name (no branch here) the platform picks one: the plan says so rather
  // than leave the line out.
  if (!deployment.value.empty())
    out << ui::safeText(fmt::format("Deployment:   {}{}\n", deployment.value, provenanceNote(deployment.source)));
  else
    out << "Deployment:   the platform's default  (no branch here: --deployment names one)\n";
  out << ui::safeText(fmt::format("Endpoint:     {}{}\n", g.endpoint, endpointNote(g.endpointSource)));
  // The project file can set every name above, so the plan says which one was read.
  if (!g.project.path.empty()) out << ui::safeText(fmt::format("Project file: {}\n", g.project.path));
  out << std::flush;

  // 8-9: load and pack.
  auto packing = env.outSpinner("Reading the compose project");
  auto packStart = clock.now();
  auto loaded = bundle::loadSelected(
      ctx, g.composeFiles,
      [&](const std::string& service, int index, int total) {
        packing->label(fmt::format("Packing {}  ({}/{})", service, index + 1, total));
      },
      selection, [&](const std::string& warning) { packing->println(err, "warning: " + warning); }, {},
      outsideAllowed(o.allowOutside));
  if (!loaded) {
    packing->stop();
    return base::fail(loaded.error());
  }
  bundle::Bundle b = std::move(*loaded);
  packing->done(fmt::format("Packed {} in {}", contextCount(b.contexts.size()), tenths(clock.now() - packStart)));

  // 10: the plan.
  printPlan(out, b);
  auto droppedKeys = bundle::droppedKeys(b.composeYAML);
  if (!droppedKeys) return base::fail(droppedKeys.error());
  std::vector<bundle::Dropped> dropped = b.droppedMounts;
  dropped.insert(dropped.end(), droppedKeys->begin(), droppedKeys->end());
  for (const auto& line : bundle::droppedPlanLines(dropped)) out << ui::safeText(line) << "\n";
  for (const auto& line : bundle::shellVariablesPlanLines(b.shellVariables)) out << ui::safeText(line) << "\n";
  out << std::flush;
  warnOutsideProject(err, b);
  warnBigContexts(ctx, err, b);

  // Watch roots are known from the files alone: a project with nothing to watch is
  // refused now, before it is deployed for nothing.
  std::vector<watch::Target> watchTargets;
  if (o.watch) watchTargets = TESS_TRY(plannedWatchTargets(out, b, o.watchRoots));

  // Build output comes from the services with a build context.
  std::vector<std::string> built;
  for (const auto& c : b.contexts) built.push_back(c.service);
  auto following = [&] {
    FollowOptions f = followOptions(o, onInterrupt, &report);
    f.services = built;
    return f;
  };

  // 11: a dry run ends here.
  if (dryRun) return finishDryRun(ctx, env, app.value, b);

  // 12-14: the token and the client.
  auto token = TESS_TRY(tokenForUpload(ctx, env));
  if (token.source == "project file")
    err << ui::safeText(
               fmt::format("warning: using the API token in {} \u2014 exclude it via .dockerignore so it isn't packed "
                           "into the build context\n",
                           g.project.path))
        << std::flush;
  auto cl = TESS_TRY(env.client());

  // 15-16: the target exists and is the one meant; its gate is as declared.
  auto checked = preflight(ctx, env, cl, app.value, deployment.value);
  if (!checked && ctx.done())
    return base::fail(base::Error::withCause(
        fmt::format("cancelled while checking {} on {}; nothing was uploaded", app.value, g.endpoint),
        ctx.cause().value_or(base::errCanceled)));
  auto application = TESS_TRY(std::move(checked));
  TESS_TRY_VOID(syncProtection(ctx, env, cl, application, deployment.value, g.project.protection));

  // 17: images the platform cannot pull itself. Their archives are temporary files,
  // removed on every way out from here on.
  std::vector<std::string> tempFiles;
  struct RemoveOnExit {
    std::vector<std::string>& paths;
    ~RemoveOnExit() { removeFiles(paths); }
  } removeOnExit{tempFiles};
  int64_t forwardedBytes = 0;
  auto forwarded = forwardImages(ctx, env, cl, app.value, b, tempFiles, forwardedBytes);
  // Ctrl-C or SIGTERM while images were staged: stop here rather than upload
  // whatever was forwarded before it.
  if (ctx.done()) return base::fail(ctx.cause().value_or(base::errCanceled));

  // 18-20: the upload.
  std::string size = humanBytes(b.size() + forwardedBytes);
  auto uploading = env.outSpinner(fmt::format("Uploading {} to {}", size, g.endpoint));
  auto uploadStart = clock.now();
  const std::string uploadKey = upload::newUploadKey();
  const std::string appURL = application ? application->url : "";
  std::atomic<bool> bodySent = false;
  auto dep = upload::bundle(
      ctx, cl, app.value, deployment.value, g.org, b, forwarded, o.force,
      [&uploading, &bodySent](int64_t sent, int64_t total) {
        uploading->progress(sent, total);
        if (sent == total) bodySent = true;
      },
      uploadKey);
  // The archives have been sent (or refused): a follow or a watch can last long, so
  // they go now rather than when the run ends.
  removeFiles(tempFiles);
  tempFiles.clear();
  // A refusal is the platform's own word; anything else after the whole body may
  // have lost only the answer.
  auto refused = [](const base::Error& e) {
    const auto* api = e.find<client::APIError>();
    return api && api->status < 500;
  };
  bool answerLost = false;
  if (!dep && !ctx.done() && bodySent && !refused(dep.error())) {
    uploading->stop();
    dep = afterLostAnswer(ctx, env, cl, app.value, appURL, uploadKey, dep.error());
    if (!dep) return base::fail(dep.error());
    answerLost = true;
  }
  if (!dep) {
    uploading->stop();
    if (ctx.done()) return base::fail(reportCancelledUpload(ctx, env, cl, app.value, appURL, uploadKey));
    auto same = identicalRevision(dep.error());
    if (!same) return base::fail(withCollision(out, env.io.outDisplay(), dep.error()));
    report.revisionID = same->id;
    report.sequence = same->sequence;
    report.status = same->status;
    report.url = same->url;
    out << ui::safeText(fmt::format("\nNothing new to deploy: revision #{} has the same files and is {}.\n",
                                    same->sequence, same->status));
    if (!same->url.empty()) out << fmt::format("See it:       {}\n", env.outLink(same->url, same->url));
    out << std::flush;
    if (same->status == "running" || o.detach) return {};
    out << "\n" << std::flush;
    return followDeployment(ctx, env, cl, app.value, *same, following());
  }
  if (!answerLost) {
    uploading->done(fmt::format("Uploaded {} in {}", size, tenths(clock.now() - uploadStart)));
    out << ui::safeText(fmt::format("\nDeployment #{} queued \u2014 {}\n", dep->sequence, dep->status));
  }
  report.revisionID = dep->id;
  report.sequence = dep->sequence;
  report.status = dep->status;
  report.url = dep->url;
  if (!dep->url.empty() && !answerLost) {
    out << fmt::format("Watch it:     {}\n", env.outLink(dep->url, dep->url)) << std::flush;
    openIfEnabled(env, o.browser, dep->url);
  }
  if (!dep->warning.empty()) out << ui::safeText(fmt::format("\nWarning: {}\n", dep->warning));
  out << std::flush;
  if (o.detach) return {};

  // 21-22: follow the revision, then keep syncing when asked.
  out << "\n" << std::flush;
  TESS_TRY_VOID(followDeployment(ctx, env, cl, app.value, *dep, following()));
  if (o.watch) return runWatch(ctx, out, cl, app.value, deployment.value, g.org, watchTargets);
  return {};
}

}  // namespace

FollowOptions followOptions(const DeployOptions& o, const std::string& onInterrupt, RunReport* report) {
  return FollowOptions{.logs = !o.noBuildLogs,
                       .browser = o.browser,
                       .onInterrupt = onInterrupt,
                       .strictSuperseded = o.strictSuperseded,
                       .waitHealth = !o.noWaitHealth,
                       .report = report};
}

std::optional<upload::Deployment> identicalRevision(const base::Error& err) {
  const auto* api = err.find<client::APIError>();
  if (!api || api->status != 409 || !api->conflicting) return std::nullopt;
  const auto& c = *api->conflicting;
  static const char* const live[] = {"pending", "building", "built", "deploying", "running"};
  if (std::find(std::begin(live), std::end(live), c.status.word) == std::end(live)) return std::nullopt;
  upload::Deployment d;
  d.id = c.id;
  d.sequence = c.sequence;
  d.status = c.status.word;
  d.url = c.url;
  return d;
}

base::Error withCollision(std::ostream& out, base::Display display, const base::Error& err) {
  const auto* api = err.find<client::APIError>();
  if (api && api->status == 409 && api->conflicting) {
    const auto& c = *api->conflicting;
    out << ui::safeText(fmt::format("\nIt matches revision #{}, which is {}.\n", c.sequence, c.status.word));
    if (!c.url.empty()) out << fmt::format("See it:       {}\n", ui::linkTo(display, c.url, c.url));
    out << std::flush;
  }
  return err;
}

void removeFiles(const std::vector<std::string>& paths) {
  for (const auto& p : paths) os::removeFile(p);
}

std::unique_ptr<Command> newDeployCmd(Environment& env) {
  auto cmd = std::make_unique<Command>();
  auto o = std::make_shared<DeployOptions>();
  cmd->use = "deploy";
  cmd->shortHelp = "Package docker-compose + build contexts and upload a Deployment";
  cmd->longHelp =
      "Load the local docker-compose project, package every build context into a\n"
      "compressed tarball, and upload the compose file + contexts to Tessary\n"
      "as a new immutable Deployment.\n"
      "\n"
      "With no flags, the application name comes from the git repository's directory\n"
      "and the deployment name from the current branch; either can be set in .tess.yml\n"
      "or overridden on the command line.\n"
      "\n"
      "The upload is accepted before anything is built, so `tess deploy` then follows\n"
      "the revision \u2014 every step it passes through and the output of its builds \u2014 and\n"
      "exits non-zero unless it sees the revision reach `running`. Use --detach to\n"
      "return the moment the upload lands, or --no-build-logs to watch the steps\n"
      "without the build output.\n"
      "\n"
      "Ctrl-C during the watch asks one question: detach or terminate.\n"
      "  detach     stops the watch. The deploy carries on. Exits 0.\n"
      "  terminate  cancels the rollout. The previous revision stays up. tess waits\n"
      "             for the platform to confirm the cancel, then exits 130.\n"
      "A second Ctrl-C, or an empty answer, runs the default. --on-interrupt or\n"
      "`on-interrupt:` in .tess.yml sets it to detach or terminate; unset, it is\n"
      "terminate. With no terminal to ask in (CI), SIGINT or SIGTERM runs\n"
      "terminate at once. A cancel the platform refuses (the rollout already\n"
      "reached the swarm) exits 1, or 143 after SIGTERM, since the deploy may still\n"
      "land. A CI runner that ends a job with SIGKILL cannot be caught at all: the\n"
      "rollout then carries on without anyone watching it.\n"
      "\n"
      "An upload identical to the application's current revision is refused as a\n"
      "duplicate rather than burning a new sequence number. Pass --force to mint a\n"
      "new revision anyway \u2014 an empty bump \u2014 when that refusal is not what you\n"
      "wanted, e.g. to retrigger a rollout with nothing in the tree having changed.\n"
      "\n"
      "--profile <name> deploys the services of that compose profile, and the services\n"
      "that have no profile. --service <name>, repeatable, deploys only the named\n"
      "services. Pass one or the other, never both. Either makes a partial revision:\n"
      "every service that is already running and that the revision omits keeps its\n"
      "tasks. A deploy with neither flag removes a service the revision omits.\n"
      "\n"
      "The plan lists every secret, config and env file that is sent, by path. A build\n"
      "context or file whose real path (symbolic links followed) lies outside the\n"
      "project directory is refused unless --allow-outside or $TESS_ALLOW_OUTSIDE\n"
      "names it (or a folder above it) for this run.\n"
      "\n"
      "Every URL this prints \u2014 the build-monitor page and, if the build fails, the\n"
      "failure page \u2014 is also opened in a browser when --browser is passed.\n"
      "\n"
      "--json is for scripts: everything above goes to standard error, and standard\n"
      "output carries one JSON object when tess ends, whatever the outcome:\n"
      "  application  the application's slug\n"
      "  deployment   the deployment's name\n"
      "  revision     {\"id\", \"sequence\"} of the revision made or followed (empty\n"
      "               id and 0 when none was: a dry run, or a failure before the upload)\n"
      "  status       the revision's last status seen (pending, building, running,\n"
      "               failed, cancelled, ...)\n"
      "  url          the revision's page on the platform\n"
      "  endpoints    [{\"service\", \"protocol\", \"url\", \"host\", \"port\",\n"
      "               \"targetPort\"}], null where not known\n"
      "  exitCode     the exit status tess ends with\n"
      "  exit         what it means: running, detached, dry run, failed,\n"
      "               interrupted, terminated or hung up\n"
      "  error        the failure, as printed on standard error (only on failure)";
  cmd->args = noArgs();
  auto& f = cmd->flags();
  f.stringVar(&o->app, "app", 0, "target application slug (default: the repository directory name)");
  f.stringVar(&o->deployment, "deployment", 0, "deployment name (default: the current branch, slugified)");
  f.boolVar(&o->dryRun, "dry-run", 0, "package and show the plan without uploading");
  f.boolVar(&o->detach, "detach", 'd', false,
            "return as soon as the upload is accepted, without waiting for the build and rollout");
  f.boolVar(&o->noBuildLogs, "no-build-logs", 0, false, "follow the deploy's steps but not the output of its builds");
  f.boolVar(&o->strictSuperseded, "strict-superseded", 0, false,
            "exit non-zero when a newer deploy replaced this one before it finished (default: exit 0 with a warning)");
  f.boolVar(&o->noWaitHealth, "no-wait-health", 0, false,
            "return when the deploy lands, without waiting for the endpoints to answer");
  f.boolVar(&o->force, "force", 0, false, "mint a new revision even if it's identical to the current one \u2014 an empty bump");
  f.stringVar(&o->profile, "profile", 0, "",
              "deploy the services of this compose `profile`, and the services that have no profile. Keeps every other "
              "running service");
  f.stringListVar(&o->services, "service", 0, {},
                  "deploy only this `service`; repeat the flag to name more. Keeps every other running service. Not "
                  "with --profile");
  f.boolVar(&o->watch, "watch", 'w', false,
            "after the deploy is running, sync local changes into its containers until Ctrl-C. On the production "
            "deployment, synced files change live code. Synced files vanish at the next deploy");
  f.stringListVar(&o->watchRoots, "watch-root", 0, {},
                  "with --watch, the directory in the container that a service's build context maps to, as "
                  "`service=/path`. Needed when the Dockerfile does not show it")
      .pathValue = true;
  addAllowOutsideFlag(*cmd, &o->allowOutside);
  f.boolVar(&o->browser, "browser", 0, false,
            "open the build-monitor page, and the failure page if it lands badly, in a browser");
  f.stringVar(&o->onInterrupt, "on-interrupt", 0,
              "the `answer` a second Ctrl-C, or a signal with no terminal, runs: detach or terminate (default: "
              "on-interrupt in .tess.yml, else terminate)");
  f.boolVar(&o->json, "json", 0, false,
            "print the progress on standard error and one JSON object on standard output at the end: the "
            "application, deployment, revision, status, URL, endpoints and what the exit code means");
  cmd->run = [o, &env](Command& self, const std::vector<std::string>&) {
    if (!o->json) {
      RunReport unused;
      return runDeploy(self.context(), *o, env, unused);
    }
    return runWithReport(self.context(), env,
                         [&](RunReport& report) { return runDeploy(self.context(), *o, env, report); });
  };
  return cmd;
}

}  // namespace tess::cli
