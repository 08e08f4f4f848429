#include "cli/follow/follow.h"

#include <algorithm>
#include <csignal>
#include <thread>

#include <fmt/format.h>

#include "base/column_writer.h"
#include "base/text_format.h"
#include "cli/follow/health_wait.h"
#include "cli/follow/interrupt.h"
#include "cli/follow/rejoins.h"
#include "cli/framework/environment.h"
#include "cli/framework/exit_code.h"
#include "cli/framework/prompt.h"
#include "cli/framework/signal_router.h"
#include "net/transport_failure.h"
#include "tessclient/client/api_error.h"
#include "ui/safe_text.h"

namespace tess::cli {

using namespace std::chrono_literals;

const base::Error errLinkDropped("the link to the platform dropped and did not come back");

namespace {

std::vector<std::string> webURLs(const std::vector<client::Endpoint>& endpoints) {
  std::vector<std::string> urls;
  for (auto& e : endpoints)
    if (e.url && (e.url->starts_with("http://") || e.url->starts_with("https://"))) urls.push_back(*e.url);
  return urls;
}

std::string phraseFor(const client::DeploymentStatus& s) {
  if (s.word == "running") return "is running";
  if (s.word == "failed") return "failed";
  if (s.word == "cancelled") return "was cancelled";
  if (s.word == "rolled_back") return "was rolled back";
  return s.word;
}

// Ends interception, then the follow context, then waits for the signal watcher, in
// this order, so that a signal arriving while the follow returns reaches the root
// context instead of a queue no one reads.
struct FollowScope {
  base::Context followCtx;
  std::function<void()> release;
  std::thread watcher;
  ~FollowScope() {
    if (release) release();
    followCtx.cancel();
    if (watcher.joinable()) watcher.join();
  }
};

}  // namespace

base::Result<std::string> followRejoining(const base::Context& followCtx, const Environment& env,
                                          ProgressView& view, const client::Client& cl, const std::string& app,
                                          const std::string& revisionID, const client::ProgressOptions& opts) {
  Rejoins rejoins(env.clock);
  for (;;) {
    rejoins.joining();
    bool heard = false;
    auto verdict = client::followProgress(
        followCtx, cl, app, revisionID,
        [&view, &heard](client::ProgressFrame f) {
          heard = true;
          view.frame(std::move(f));
        },
        opts);
    if ((verdict && !verdict->empty()) || followCtx.done()) return verdict ? *verdict : std::string();
    if (auto wait = verdict ? std::nullopt : rejoins.askedToWait(verdict.error())) {
      if (!env.sleep(followCtx, *wait)) return std::string();
      continue;
    }
    // A failure of the first contact is never retried.
    if (view.status().empty()) return verdict;
    auto wait = rejoins.dropped(heard, verdict ? nullptr : &verdict.error());
    if (!wait) return base::fail(errLinkDropped);
    view.note("Lost the connection. Joining the deploy again.");
    if (!env.sleep(followCtx, *wait)) return std::string();
  }
}

std::string askHowItEnded(const base::Context& followCtx, const Environment& env, ProgressView& view,
                          const client::Client& cl, const std::string& app, const upload::Deployment& dep) {
  auto limited = followCtx.withTimeout(kRevisionReadLimit);
  auto rev = client::readRevision(limited, cl, app, dep.id, env.options.org);
  if (!rev || !client::terminal(rev->status)) return "";
  view.transition(rev->status);
  if (rev->failure) view.rememberFailure(*rev->failure);
  if (rev->supersededBy) view.rememberSupersededBy(*rev->supersededBy);
  std::string verdict = fmt::format("Deployment #{} {}.", dep.sequence, phraseFor(rev->status));
  if (!rev->statusReason.empty()) verdict += " " + rev->statusReason;
  return verdict;
}

std::optional<base::Error> stoppedBy(const base::Context& ctx, base::Channel<base::Error>& stopReason) {
  if (auto e = stopReason.tryReceive()) return e;
  if (auto cause = ctx.cause(); cause && (cause->is(errInterrupted) || cause->is(errTerminated))) return cause;
  return std::nullopt;
}

base::Result<void> stoppedWatching(const base::Context& ctx, const Environment& env, const upload::Deployment& dep) {
  auto cause = ctx.cause();
  if (cause && cause->is(errInterrupted)) {
    std::ostream& out = *env.io.out;
    out << "\nThe deploy carries on without this terminal — " << watchAt(env, dep) << "\n";
    out.flush();
    return {};
  }
  bool terminated = cause && cause->is(errTerminated);
  std::string what = "the watch was cancelled";
  if (terminated) what = terminationText(*cause);
  return base::fail(
      exitError(terminated ? terminationCode(*cause, 1) : 1,
                base::errorf("{} before the deploy finished\nThe outcome is not known; {}", what, watchAt(env, dep))));
}

base::Error explainProgressFailure(const Environment& env, const base::Error& err, const upload::Deployment& dep) {
  const auto* api = err.find<client::APIError>();
  if (!api) {
    // The upload went through; only the watching failed, so say where to watch.
    const auto* f = err.find<net::TransportFailure>();
    if (!f) return err;
    return base::Error::withCause(fmt::format("could not follow the deploy on {}: {}\n"
                                              "The revision was uploaded and is building; {}",
                                              env.options.endpoint, f->cause, watchAt(env, dep)),
                                  err);
  }
  if (api->status == 404 && !api->explained)
    return base::Error::withCause(
        fmt::format("{} cannot stream a deploy's progress — following one needs a newer platform\n"
                    "The revision was uploaded and is building; {}, or pass --detach to stop waiting on it",
                    env.options.endpoint, watchAt(env, dep)),
        err);
  if (api->status == 409 && !api->organizations.empty())
    return base::Error::withCause(
        fmt::format("{}\nPass --org with one of: {}", api->error(), base::plainList(api->organizations)), err);
  // Any 5xx is the platform's trouble in answering, not the revision's.
  if (api->status >= 500 && api->status <= 599) {
    std::string retry;
    if (api->retryAfter > base::Duration::zero()) retry = " Try again in " + base::formatDuration(api->retryAfter) + ".";
    return base::Error::withCause(
        fmt::format("{}{}\nThe revision was uploaded and is building; {}",
                    retry.empty() ? api->error() : base::asSentence(api->error()), retry, watchAt(env, dep)),
        err);
  }
  return err;
}

std::string watchAt(const Environment& env, const upload::Deployment& dep) {
  if (!dep.url.empty()) return "watch it at " + env.errLink(dep.url, dep.url);
  return fmt::format("watch deployment #{} on the platform", dep.sequence);
}

std::string failureLine(const Environment& env, const std::optional<client::Failure>& f) {
  if (!f) return "";
  return fmt::format("\nWhy, in full:  {} ({})", env.errLink(f->url, f->url), f->reference);
}

std::string endpointAddress(const client::Endpoint& e) {
  if (e.url && !e.url->empty()) return *e.url;
  if (e.host && !e.host->empty() && e.port) return fmt::format("{}:{}/{}", *e.host, *e.port, e.protocol);
  if (e.hostUnknownReason && !e.hostUnknownReason->empty()) return *e.hostUnknownReason;
  return "address unknown";
}

void printEndpoints(std::ostream& out, const std::vector<client::Endpoint>& endpoints) {
  out << "\nEndpoints:\n";
  base::ColumnWriter w(out, 0, 2);
  for (auto& e : endpoints)
    w.write(fmt::format("  {}\t{}\n", ui::safeText(e.service), ui::safeText(endpointAddress(e))));
  w.flush();
  out.flush();
}

void printCopyLines(std::ostream& out, const std::vector<client::DeploymentDatabase>& databases) {
  for (auto& d : databases) {
    if (d.kind != "copy") continue;
    if (d.made)
      out << fmt::format("Made a copy of the database {} for this deployment.\n", ui::safeText(d.service));
    else
      out << fmt::format("Using the existing copy of the database {}.\n", ui::safeText(d.service));
  }
  out.flush();
}

base::Result<void> followDeployment(const base::Context& ctx, Environment& env, const client::Client& cl,
                                    const std::string& app, const upload::Deployment& dep, const FollowOptions& opts) {
  std::ostream& out = *env.io.out;
  ProgressView view(out, env.io.outDisplay(), opts.logs, env.clock);
  view.services(opts.services);
  // Whichever way the follow ends, the report gets what the view saw last.
  struct Record {
    const ProgressView& view;
    RunReport* report;
    ~Record() {
      if (!report) return;
      if (!view.status().empty()) report->status = view.status().word;
      report->endpoints = view.endpoints();
    }
  } record{view, opts.report};
  // Outlives the scope below, which joins the watcher that writes it.
  auto stopReason = std::make_shared<base::Channel<base::Error>>(1);
  FollowScope scope{ctx.withCancel(), nullptr, {}};
  const base::Context& followCtx = scope.followCtx;

  client::ProgressOptions progress;
  progress.org = env.options.org;
  std::optional<Interruption> intr;
  if (!opts.onInterrupt.empty()) {
    auto [signals, release] = interceptSignals();
    scope.release = std::move(release);
    intr.emplace(Interruption{env, cl, app, dep, opts.onInterrupt, signals});
    // The watcher takes one signal; later ones stay queued for the question.
    scope.watcher = std::thread([followCtx, signals, stopReason] {
      auto sig = signals->take(followCtx);
      if (!sig) return;
      base::Error cause = signalCause(*sig);
      stopReason->offer(cause);
      followCtx.cancel(cause);
    });
    progress.onInterrupt = opts.onInterrupt;
    progress.hasTerminal = env.interactive();
  }

  auto verdict = followRejoining(followCtx, env, view, cl, app, dep.id, progress);
  if (!verdict && verdict.error().is(errLinkDropped)) verdict = askHowItEnded(followCtx, env, view, cl, app, dep);
  if (!verdict) {
    view.abandon();
    return base::fail(explainProgressFailure(env, verdict.error(), dep));
  }

  if (!verdict->empty()) {
    const std::string& v = *verdict;
    client::DeploymentStatus status = view.status();
    if (client::terminal(status))
      view.close(status);
    else
      view.abandon();
    out << "\n";
    // Only a revision that stopped because it was replaced is excused; a failed one
    // failed, whatever replaced it afterwards.
    bool failed = status == client::StatusFailed;
    if (!client::succeeded(status) && !failed && view.supersededBy() > 0 && !opts.strictSuperseded) {
      out << ui::safeText(v) << "\n"
          << fmt::format("Warning: revision #{} replaced this one, so it stopped. Exiting 0. "
                         "Pass --strict-superseded to fail on this.\n",
                         view.supersededBy());
      out.flush();
      return {};
    }
    if (client::succeeded(status)) {
      out << ui::safeText(v) << "\n";
      printCopyLines(out, view.databases());
      if (!view.endpoints().empty()) printEndpoints(out, view.endpoints());
      out.flush();
      if (opts.waitHealth) {
        out << "\n";
        out.flush();
        // The follow context, so that a signal the follow intercepts ends the wait too.
        auto waited = waitForHealth(followCtx, env, webURLs(view.endpoints()));
        if (!waited && (waited.error().is(errInterrupted) || waited.error().is(errTerminated)))
          return base::fail(exitError(terminationCode(waited.error(), 1),
                                      base::errorf("{} during the healthcheck wait\nThe revision is running; {}",
                                                   waited.error().is(errTerminated)
                                                       ? terminationText(waited.error())
                                                       : "interrupted",
                                                   watchAt(env, dep))));
        return waited;
      }
      return {};
    }
    out.flush();
    if (view.failureSeen()) openIfEnabled(env, opts.browser, view.failureSeen()->url);
    std::string replaced;
    if (failed && view.supersededBy() > 0)
      replaced = fmt::format("\nRevision #{} failed, and revision #{} has replaced it", dep.sequence, view.supersededBy());
    return base::fail(base::Error(v + failureLine(env, view.failureSeen()) + replaced));
  }

  view.abandon();
  if (followCtx.done()) {
    if (intr) {
      if (auto sig = stoppedBy(ctx, *stopReason)) return intr->resolve(ctx, *sig);
    }
    return stoppedWatching(ctx, env, dep);
  }
  return base::fail(base::errorf(
      "the connection to {} closed before the deploy finished\n"
      "Nothing is known to be wrong with the revision; {}, or pass --detach to stop waiting on it",
      env.options.endpoint, watchAt(env, dep)));
}

}  // namespace tess::cli
