/*
 * Runs a self-update. It fills in defaults, picks a channel and fetches its signed manifest. Then,
 * unless the version already matches, it finds this platform's artifact and downloads, extracts
 * and installs it over the located executable, reporting progress to out. run calls prepare first;
 * resolve relies on what prepare sets, such as httpClient, publicKey and the lowercased channel.
 */
#include "selfupdate/updater.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "base/text_format.h"
#include "base/trim_space.h"
#include "net/url_host.h"
#include "selfupdate/channel.h"
#include "selfupdate/download.h"
#include "selfupdate/extract.h"
#include "selfupdate/platform.h"
#include "selfupdate/release_key.h"
#include "selfupdate/replace.h"
#include "selfupdate/version.h"
#include "ui/safe_text.h"

namespace tess::selfupdate {

void Updater::prepare() {
  // Every request, manifests and archives alike, gets a 120-second timeout; a client set before
  // run is kept.
  if (!httpClient) httpClient.emplace(net::ClientOptions{.timeout = std::chrono::seconds(120)});
  if (os.empty()) os = buildOS();
  if (arch.empty()) arch = buildArch();
  if (!executable) executable = currentExecutable;
  if (publicKey.empty()) publicKey = releasePublicKeyPEM;
  // Trimming and lowercasing make " Dev " select "dev"; an empty result means following the
  // channel of the running version.
  channel = base::lower(base::trimSpace(channel));
}

base::Result<Updater::Choice> Updater::resolve(const base::Context& ctx) {
  // Each fetch goes to the same origin and is checked against the same public key.
  auto fetch = [&](std::string_view channel) {
    return fetchManifest(ctx, *httpClient, origin, std::string(channel), publicKey);
  };
  if (!channel.empty()) {
    if (channel != kStable && channel != kDev)
      return base::failf("{} is not a channel; tess publishes {} and {}", base::quote(channel), kStable, kDev);
    // A channel named by the caller is fetched on its own; any failure, signature included, goes
    // straight back.
    return Choice{TESS_TRY(fetch(channel)), channel};
  }
  // A version for which channelFor fails ends the update here with that error.
  std::string own = TESS_TRY(channelFor(version));
  if (own == kStable) return Choice{TESS_TRY(fetch(kStable)), own};

  // A snapshot previews the next patch: once that patch is released, stable is the
  // newer build and the snapshot moves onto it. Only both manifests can show that:
  // a dev manifest that cannot be read proves nothing, so the channel is kept (and
  // the binary with it), and a stable one that cannot be read leaves the snapshot on
  // dev.
  auto dev = fetch(kDev);
  // A cancelled context is reported as a cancellation, with the fetch error kept as the cause.
  if (!dev && ctx.done())
    return base::fail(base::Error::withCause(
        fmt::format("the update check was cancelled; tess {} is left as it is", version), dev.error()));
  if (!dev)
    return base::fail(base::Error::withCause(
        fmt::format("{}\ntess {} is left as it is; pass --channel {} to follow the {} channel instead",
                    dev.error().text(), version, kStable, kStable),
        dev.error()));
  auto stable = fetch(kStable);
  // An unreadable stable manifest keeps the snapshot on dev.
  if (!stable) return Choice{std::move(*dev), std::string(kDev)};
  // Ties go to stable: a stable build whose version compares equal to dev's moves the snapshot
  // onto stable.
  if (compareVersions(stable->version, dev->version) >= 0) return Choice{std::move(*stable), std::string(kStable)};
  return Choice{std::move(*dev), std::string(kDev)};
}

base::Result<void> Updater::run(const base::Context& ctx) {
  prepare();
  // The manifest's version is the platform's text.
  auto say = [this](const std::string& line) {
    // Lines carry manifest text, so they pass through ui::safeText; with no out stream the update
    // runs silently.
    if (out) *out << ui::safeText(line) << std::flush;
  };
  // The origin is checked before any request, so an unacceptable origin fails without touching the
  // network.
  if (!net::isHTTPSOrLoopback(origin))
    return base::failf("refusing to update from {}: releases come over https only (plain http only from a loopback "
                       "address)",
                       origin);
  auto [manifest, channel] = TESS_TRY(resolve(ctx));

  // Only exact text equality counts as current; any other version, older included, goes on to
  // install.
  if (manifest.version == version) {
    say(fmt::format("tess {} is already the newest build on the {} channel.\n", version, channel));
    return {};
  }
  const Artifact* artifact = findArtifact(manifest, os, arch);
  if (!artifact)
    return base::failf("the {} channel publishes no tess {} build for {}/{}", channel, manifest.version, os, arch);
  // The executable is located only after a build for this platform is known to exist.
  LocatedExecutable exe = TESS_TRY(executable());

  // If channelFor fails, the notice is skipped rather than failing the update.
  if (auto own = channelFor(version); own && *own != channel)
    say(fmt::format("Leaving the {} channel: tess follows {} from here.\n", *own, channel));
  // A manifest version lower than the running one is announced as a rollback.
  const char* verb = compareVersions(manifest.version, version) < 0 ? "Rolling back" : "Updating";
  say(fmt::format("{} tess {} → {} from {} ({} channel)\n", verb, version, manifest.version, origin, channel));

  // Each step returns on failure before the next, so the file on disk is touched only once an
  // extracted executable is in hand.
  std::string archive = TESS_TRY(downloadArtifact(ctx, *httpClient, *artifact));
  std::string binary = TESS_TRY(extractExecutable(archive, artifact->file, executableName(os)));
  TESS_TRY_VOID(replaceExecutable(exe.path, exe.mode, binary, origin));
  say(fmt::format("Installed tess {} to {}\n", manifest.version, exe.path));
  return {};
}

}  // namespace tess::selfupdate
