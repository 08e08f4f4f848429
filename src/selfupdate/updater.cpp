#include "selfupdate/updater.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "base/text_format.h"
#include "base/trim_space.h"
#include "selfupdate/channel.h"
#include "selfupdate/download.h"
#include "selfupdate/extract.h"
#include "selfupdate/platform.h"
#include "selfupdate/replace.h"
#include "selfupdate/version.h"

namespace tess::selfupdate {

namespace {

std::string trimLower(std::string_view s) {
  std::string out(base::trimSpace(s));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

}  // namespace

void Updater::prepare() {
  if (!HTTPClient) HTTPClient.emplace(net::ClientOptions{.timeout = std::chrono::seconds(120)});
  if (OS.empty()) OS = buildOS();
  if (Arch.empty()) Arch = buildArch();
  if (!Executable) Executable = currentExecutable;
  Channel = trimLower(Channel);
}

base::Result<Updater::Choice> Updater::resolve(const base::Context& ctx) {
  auto fetch = [&](std::string_view channel) {
    return fetchManifest(ctx, *HTTPClient, Endpoint, std::string(channel));
  };
  if (!Channel.empty()) {
    if (Channel != kStable && Channel != kDev)
      return base::failf("{} is not a channel; tess publishes {} and {}", base::quote(Channel), kStable, kDev);
    return Choice{TESS_TRY(fetch(Channel)), Channel};
  }
  std::string own = TESS_TRY(ChannelFor(Version));
  if (own == kStable) return Choice{TESS_TRY(fetch(kStable)), own};

  // A snapshot previews the next patch: once that patch is released, stable is the
  // newer build and the snapshot moves onto it.
  auto dev = fetch(kDev);
  auto stable = fetch(kStable);
  if (!dev && !stable) return base::fail(dev.error());
  if (!stable) return Choice{std::move(*dev), std::string(kDev)};
  if (!dev) return Choice{std::move(*stable), std::string(kStable)};
  if (compareVersions(stable->Version, dev->Version) >= 0) return Choice{std::move(*stable), std::string(kStable)};
  return Choice{std::move(*dev), std::string(kDev)};
}

base::Result<void> Updater::Run(const base::Context& ctx) {
  prepare();
  auto say = [this](const std::string& line) {
    if (Out) *Out << line << std::flush;
  };
  auto [manifest, channel] = TESS_TRY(resolve(ctx));

  if (manifest.Version == Version) {
    say(fmt::format("tess {} is already the newest build on the {} channel.\n", Version, channel));
    return {};
  }
  const Artifact* artifact = findArtifact(manifest, OS, Arch);
  if (!artifact)
    return base::failf("the {} channel publishes no tess {} build for {}/{}", channel, manifest.Version, OS, Arch);
  LocatedExecutable exe = TESS_TRY(Executable());

  if (auto own = ChannelFor(Version); own && *own != channel)
    say(fmt::format("Leaving the {} channel: tess follows {} from here.\n", *own, channel));
  const char* verb = compareVersions(manifest.Version, Version) < 0 ? "Rolling back" : "Updating";
  say(fmt::format("{} tess {} → {} ({} channel)\n", verb, Version, manifest.Version, channel));

  std::string archive = TESS_TRY(downloadArtifact(ctx, *HTTPClient, *artifact));
  std::string binary = TESS_TRY(extractExecutable(archive, artifact->File, executableName(OS)));
  TESS_TRY_VOID(replaceExecutable(exe.path, exe.mode, binary, Endpoint));
  say(fmt::format("Installed tess {} to {}\n", manifest.Version, exe.path));
  return {};
}

}  // namespace tess::selfupdate
