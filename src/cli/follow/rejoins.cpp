/*
 * Works out the wait before a dropped stream is joined again; Rejoins keeps the counters, and
 * dropped measures each stream's life from the time joining last recorded.
 */
#include "cli/follow/rejoins.h"

#include "net/transport_failure.h"
#include "tessclient/client/api_error.h"

namespace tess::cli {

base::Duration backoff(int n) {
  if (n <= 1) return base::Duration{0};
  return std::chrono::seconds(1LL << (n - 2));
}

std::optional<base::Duration> Rejoins::askedToWait(const base::Error& err) {
  base::Duration wait = client::retryWait(err);
  // Short-circuiting means only a refusal that named a wait counts against the limit; asked_ is
  // never reset.
  if (wait == base::Duration::zero() || ++asked_ > kRejoinLimit) return std::nullopt;
  return wait;
}

std::optional<base::Duration> Rejoins::dropped(bool heard, const base::Error* failure) {
  // A stream that fell silent without news was no more use than one cut at once.
  const auto* transport = failure ? failure->find<net::TransportFailure>() : nullptr;
  bool silentDrop = !heard && transport && transport->silence.count() > 0;
  // A run of quick or silent drops goes 1, 2, … and waits backoff of that count; a long-lived
  // stream resets the count to 1, so its rejoin waits 0 s; the sixth drop in a row gives up.
  if (clock_.now() - start_ < kQuickDrop || silentDrop)
    ++quickDrops_;
  else
    quickDrops_ = 1;
  if (quickDrops_ > kRejoinLimit) return std::nullopt;
  return backoff(quickDrops_);
}

}  // namespace tess::cli
