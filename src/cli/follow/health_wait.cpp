#include "cli/follow/health_wait.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/framework/environment.h"
#include "cli/framework/exit_code.h"
#include "net/http_client.h"
#include "tessclient/client/api_error.h"

namespace tess::cli {

namespace {

constexpr uint8_t kCtrlC = 3;

// A redirect is an answer of its own here: a login page in front of a service still
// proves the service is up.
const net::HttpClient& probeClient() {
  static const net::HttpClient client(net::ClientOptions{.timeout = kHealthProbeLimit, .followRedirects = false});
  return client;
}

std::string joinURLs(const std::vector<std::string>& urls) {
  std::string s;
  for (const auto& u : urls) {
    if (!s.empty()) s += ", ";
    s += u;
  }
  return s;
}

// Runs fn when the scope ends, whichever way.
template <class F>
struct OnExit {
  F fn;
  ~OnExit() { fn(); }
};
template <class F>
OnExit(F) -> OnExit<F>;

}  // namespace

bool probe(const base::Context& ctx, const std::string& url, base::Duration* retryAfter) {
  net::Request req;
  req.ctx = ctx;
  req.method = "GET";
  req.url = url;
  auto resp = probeClient().send(std::move(req));
  if (!resp) return false;
  int status = (*resp)->status();
  if (auto wait = (*resp)->header("Retry-After"); retryAfter && status >= 500)
    *retryAfter = client::parseRetryAfter(wait ? std::optional<std::string_view>(*wait) : std::nullopt);
  (*resp)->close();
  return status < 500;
}

base::Result<void> waitForHealth(const base::Context& ctx, Environment& env, const std::vector<std::string>& urls) {
  if (urls.empty()) return {};
  base::Clock& clock = env.clock;

  auto [keys, restore] = env.keyPress();

  std::string label = "Waiting for healthchecks to pass";
  if (keys) label += " (press any key to skip)";
  auto spinner = env.outSpinner(label);
  spinner->elapsed();

  // The pause between sweeps ends early when a key arrives; the watcher hands the key
  // over and cuts the pause short.
  auto pause = ctx.withCancel();
  std::mutex keyMu;
  std::optional<uint8_t> key;
  std::thread watcher;
  if (keys) {
    watcher = std::thread([&, keys = keys] {
      if (auto k = keys->receive(pause)) {
        {
          std::lock_guard l(keyMu);
          key = *k;
        }
        pause.cancel();
      }
    });
  }
  // The terminal leaves raw mode before any closing line: a line feed written in raw
  // mode does not return the cursor, and the prompt would land mid-line.
  bool released = false;
  auto release = [&] {
    if (released) return;
    released = true;
    pause.cancel();
    if (watcher.joinable()) watcher.join();
    restore();
  };
  OnExit stopWatcher{release};
  auto pressed = [&]() -> std::optional<uint8_t> {
    std::lock_guard l(keyMu);
    return key;
  };

  auto answerKey = [&](uint8_t k) -> base::Result<void> {
    release();
    if (k == kCtrlC) {
      spinner->fail("interrupted");
      return base::fail(errInterrupted);
    }
    spinner->done("skipped the healthcheck wait");
    return {};
  };

  // A signal ends the wait at once, with the signal's own result.
  auto stopped = [&]() -> base::Result<void> {
    base::Error cause = ctx.cause().value_or(ctx.err().value_or(base::errCanceled));
    release();
    spinner->fail(cause.text());
    return base::fail(cause);
  };

  const base::TimePoint deadline = clock.now() + kHealthLimit;
  auto timedOut = [&] { return ctx.done() || clock.now() >= deadline; };

  std::vector<std::string> pending = urls;
  for (;;) {
    if (timedOut()) break;
    auto limited = ctx.withTimeout(deadline - clock.now());
    std::vector<std::string> still;
    // A service that says when to come back is asked again then, not sooner.
    base::Duration asked{0};
    for (const auto& url : pending) {
      base::Duration retryAfter{0};
      if (!probe(limited, url, &retryAfter)) still.push_back(url);
      asked = std::max(asked, client::retryWait(retryAfter));
    }
    limited.cancel();
    pending = std::move(still);
    if (pending.empty()) {
      release();
      spinner->done("healthchecks passed");
      return {};
    }
    if (auto k = pressed()) return answerKey(*k);
    if (timedOut()) break;
    base::Duration wait = std::min<base::Duration>(std::max(kHealthSweepPause, asked), deadline - clock.now());
    (void)env.sleep(pause, wait);  // a pause cut short is fine: the key and the deadline are looked at next
    if (auto k = pressed()) return answerKey(*k);
  }
  if (ctx.done()) return stopped();
  release();
  spinner->fail("not healthy yet: " + joinURLs(pending));
  return {};
}

}  // namespace tess::cli
