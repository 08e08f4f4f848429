/*
 * Serves tess releases from a folder with a subfolder per channel, stable or dev, each holding a
 * version file and executables named tess-OS-ARCH. Releases::channel lists those executables,
 * packs each into an in-memory tar.gz, or a zip for windows, through buildArchive, and keeps the
 * results per channel until the version or an executable's modification time or size changes. The
 * three routes share one Releases: the manifest route lists each archive with its SHA-256 and
 * download URL, optionally as a signature, the archive route serves the bytes, and install.sh is a
 * script that reads the manifest, checks the digest and installs.
 */
#include "localplatform/release_routes.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "os/atomic_file.h"
#include "base/trim_space.h"
#include "localplatform/applications.h"
#include "localplatform/state.h"

namespace tess::localplatform {

namespace {

namespace fs = std::filesystem;

// os and arch come from the executable's name; file is the name the archive is downloaded under
// and the key the archive route matches.
struct Published {
  std::string os, arch, file;
  std::string archive;
  std::string sha256;
  // What the archive was built from; a change rebuilds it.
  std::string version;
  int64_t mtimeNs = 0;
  int64_t sourceSize = 0;
};

// A gzip-compressed tar, or a zip, holding one executable.
base::Result<std::string> buildArchive(bool zip, const std::string& entryName, const std::string& data) {
  std::string out;
  // Output goes through a callback that appends to out, so the whole archive is held in memory;
  // the unique_ptr frees the writer on every early return.
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  if (zip) {
    archive_write_set_format_zip(a.get());
  } else {
    archive_write_set_format_ustar(a.get());
    archive_write_add_filter_gzip(a.get());
  }
  // Without this, libarchive pads the last block to its full block size; 1 keeps the output as
  // long as its content.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  auto write = [](struct archive*, void* p, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(p)->append(static_cast<const char*>(buf), n);
    return la_ssize_t(n);
  };
  auto fail = [&] { return base::failf("build archive: {}", archive_error_string(a.get())); };
  if (archive_write_open(a.get(), &out, nullptr, write, nullptr) != ARCHIVE_OK) return fail();
  std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(e.get(), entryName.c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), 0755);
  // The size goes into the header, which precedes the data.
  archive_entry_set_size(e.get(), la_int64_t(data.size()));
  if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return fail();
  if (archive_write_data(a.get(), data.data(), data.size()) != la_ssize_t(data.size())) return fail();
  // Closing writes the trailer and flushes the gzip stream; out is complete only after it.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return fail();
  return out;
}

// Holds the archives built for each channel, so a request rebuilds only executables that changed;
// mu_ guards the cache across concurrent requests.
class Releases {
public:
  explicit Releases(std::string dir) : dir_(std::move(dir)) {}

  // The channel's archives, brought up to date; none when the channel is not
  // published.
  base::Result<std::optional<std::vector<Published>>> channel(const std::string& name, std::string& version) {
    fs::path dir = fs::path(dir_) / name;
    std::error_code ec;
    // A missing channel folder is no error: the result holds nullopt and the routes answer 404.
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    auto v = os::readFile((dir / "version").string());
    // A missing version file leaves the version empty.
    version = v ? std::string(base::trimSpace(*v)) : "";

    std::vector<std::string> executables;
    for (auto& entry : fs::directory_iterator(dir, ec)) {
      std::string file = entry.path().filename().string();
      if (file.starts_with("tess-") && entry.is_regular_file(ec)) executables.push_back(file);
    }
    if (ec) return base::failf("read {}: {}", dir.string(), ec.message());
    // Sorting fixes the order of artifacts in the manifest, whatever order the folder lists them
    // in.
    std::sort(executables.begin(), executables.end());

    // The lock covers reading and archiving, so concurrent requests wait rather than build the
    // same archive twice.
    std::lock_guard lock(mu_);
    auto& cached = cache_[name];
    std::vector<Published> current;
    for (const std::string& file : executables) {
      size_t dash = file.rfind('-');
      // Example: tess-linux-amd64 has its last dash at 10, giving os linux and arch amd64;
      // tess-amd64 (dash at 4) and tess--amd64 (dash at 5) are skipped, as is a name ending in a
      // dash.
      if (dash <= 5 || dash + 1 == file.size()) continue;  // not tess-OS-ARCH
      std::string os = file.substr(5, dash - 5), arch = file.substr(dash + 1);
      // scripts/release leaves its own archives (tess-OS-ARCH.tar.gz) beside them.
      if (arch.find('.') != std::string::npos) continue;
      struct stat st;
      std::string path = (dir / file).string();
      // A file removed since the listing is skipped.
      if (::stat(path.c_str(), &st) != 0) continue;
      // Nanoseconds, so a rewrite within the same second still counts as a change.
      int64_t mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      auto it = std::find_if(cached.begin(), cached.end(), [&](const Published& p) {
        return p.os == os && p.arch == arch && p.version == version && p.mtimeNs == mtimeNs &&
               p.sourceSize == int64_t(st.st_size);
      });
      if (it != cached.end()) {
        current.push_back(*it);
        continue;
      }
      std::string data = TESS_TRY(os::readFile(path));
      // For version V the linux/amd64 file is tess_V_linux_amd64.tar.gz holding tess; windows gets
      // a .zip holding tess.exe.
      bool zip = os == "windows";
      Published p{os, arch, fmt::format("tess_{}_{}_{}.{}", version, os, arch, zip ? "zip" : "tar.gz")};
      p.archive = TESS_TRY(buildArchive(zip, zip ? "tess.exe" : "tess", data));
      p.sha256 = sha256Hex(p.archive);
      p.version = version;
      p.mtimeNs = mtimeNs;
      p.sourceSize = int64_t(st.st_size);
      current.push_back(std::move(p));
    }
    // The cache is replaced, not merged, so an executable removed from the folder drops out of the
    // next manifest.
    cached = current;
    return current;
  }

  // A file named bad-checksum in the channel folder makes the manifest list a digest of the
  // archive plus extra bytes, which does not match the download, so install.sh installs nothing.
  bool badChecksum(const std::string& name) const {
    std::error_code ec;
    return fs::exists(fs::path(dir_) / name / "bad-checksum", ec);
  }

private:
  std::string dir_;
  std::mutex mu_;
  std::map<std::string, std::vector<Published>> cache_;
};

void notFound(Reply& rep) { rep.send(404, {{"Content-Type", "text/plain"}}, "404 page not found\n"); }

// The same two channels install.sh accepts.
bool isChannel(const std::string& name) { return name == "stable" || name == "dev"; }

// The script is a fmt format string: its braces are doubled, so {{ reaches the shell as {, and
// {base} is the only field. base goes into the script unquoted in several places, so the
// /install.sh route limits the Host header's characters first. The script finds an artifact by
// splitting the manifest on braces and matching "key":"value" with no spaces, so it depends on the
// manifest staying compact.
std::string installScript(const std::string& base) {
  return fmt::format(R"sh(#!/bin/sh
# Installs tess from {base}: the archive of the channel for this machine, checked
# against the SHA-256 its manifest gives, into ~/.local/bin or PREFIX/bin, with its
# shell completions and manual pages under PREFIX/share.
#   curl -fsSL {base}/install.sh | sh
#   curl -fsSL {base}/install.sh | sh -s -- --prefix /usr/local --channel dev
set -eu
# All of it is read before any of it runs: a download cut short runs nothing, and
# stopping early does not leave curl writing into a closed pipe.
main() {{
  base="{base}"
  channel=stable
  prefix="$HOME/.local"
  options="use --prefix DIR, --channel stable|dev"
  needs_value() {{
    echo "install.sh: $1 needs a value ($options)" >&2
    exit 2
  }}
  while [ $# -gt 0 ]; do
    case "$1" in
      --prefix | --channel)
        case "${{2-}}" in "" | -*) needs_value "$1" ;; esac
        if [ "$1" = --prefix ]; then prefix="$2"; else channel="$2"; fi
        shift 2 ;;
      --prefix=*) prefix="${{1#*=}}"; [ -n "$prefix" ] || needs_value --prefix; shift ;;
      --channel=*) channel="${{1#*=}}"; [ -n "$channel" ] || needs_value --channel; shift ;;
      *) echo "install.sh: unknown option $1 ($options)" >&2; exit 2 ;;
    esac
  done
  case "$channel" in
    stable | dev) ;;
    *) echo "install.sh: unknown channel \"$channel\": tess is published on stable and dev" >&2; exit 2 ;;
  esac
  case "$prefix" in
    "~") prefix="$HOME" ;;
    "~/"*) prefix="$HOME/${{prefix#"~/"}}" ;;
  esac
  case "$(uname -s)" in
    Linux) os=linux ;;
    Darwin) os=darwin ;;
    *) echo "install.sh: no tess for $(uname -s)" >&2; exit 1 ;;
  esac
  case "$(uname -m)" in
    x86_64 | amd64) arch=amd64 ;;
    aarch64 | arm64) arch=arm64 ;;
    *) echo "install.sh: no tess for $(uname -m)" >&2; exit 1 ;;
  esac
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT INT TERM
  curl -fsSL "$base/install/$channel.json" -o "$work/manifest.json"
  # One artifact per object; its keys come in a fixed order, without spaces.
  entry="$(tr '{{}}' '\n\n' <"$work/manifest.json" | grep "\"arch\":\"$arch\"" | grep "\"os\":\"$os\"" | head -n 1)"
  if [ -z "$entry" ]; then
    echo "install.sh: the $channel channel has no tess for $os/$arch" >&2
    exit 1
  fi
  url="$(printf '%s' "$entry" | sed -n 's/.*"url":"\([^"]*\)".*/\1/p')"
  sum="$(printf '%s' "$entry" | sed -n 's/.*"sha256":"\([0-9a-f]*\)".*/\1/p')"
  curl -fsSL "$url" -o "$work/tess.tar.gz"
  if command -v sha256sum >/dev/null 2>&1; then
    got="$(sha256sum "$work/tess.tar.gz" | cut -d' ' -f1)"
  else
    got="$(shasum -a 256 "$work/tess.tar.gz" | cut -d' ' -f1)"
  fi
  if [ "$got" != "$sum" ]; then
    echo "install.sh: the archive's SHA-256 is $got, the manifest says $sum: nothing installed" >&2
    exit 1
  fi
  tar -xzf "$work/tess.tar.gz" -C "$work" tess
  mkdir -p "$prefix/bin"
  install -m 0755 "$work/tess" "$prefix/bin/tess.new"
  mv -f "$prefix/bin/tess.new" "$prefix/bin/tess"
  echo "Installed $("$prefix/bin/tess" version 2>/dev/null | head -n 1) at $prefix/bin/tess"

  # Completions and manual pages, written by the installed tess itself so that they
  # match it; run in the scratch folder, where no .tess.yml can interfere.
  share="$prefix/share"
  mkdir -p "$work/man"
  if (cd "$work" && "$prefix/bin/tess" completion bash >bash && "$prefix/bin/tess" completion zsh >zsh &&
    "$prefix/bin/tess" completion fish >fish && "$prefix/bin/tess" manpages man); then
    mkdir -p "$share/bash-completion/completions" "$share/zsh/site-functions" "$share/fish/vendor_completions.d" \
      "$share/man/man1"
    install -m 0644 "$work/bash" "$share/bash-completion/completions/tess"
    install -m 0644 "$work/zsh" "$share/zsh/site-functions/_tess"
    install -m 0644 "$work/fish" "$share/fish/vendor_completions.d/tess.fish"
    for page in "$work"/man/*.1; do
      if [ -e "$page" ]; then install -m 0644 "$page" "$share/man/man1/"; fi
    done
    echo "Installed completions for bash, zsh and fish, and manual pages (man tess), under $share"
  else
    echo "install.sh: warning: tess could not write its completions and manual pages; tess itself is installed" >&2
  fi

  case ":$PATH:" in
    *":$prefix/bin:"* | *":$prefix/bin/:"*) ;;
    *)
      echo
      echo "$prefix/bin is not on your PATH. Add it in your shell's startup file (~/.profile, ~/.bashrc, ~/.zshrc):"
      echo "  export PATH=\"$prefix/bin:\$PATH\""
      ;;
  esac
  # zsh reads completions only from the folders of its fpath.
  if command -v zsh >/dev/null 2>&1 && ! zsh -fc 'print -rl -- $fpath' 2>/dev/null | grep -qxF "$share/zsh/site-functions" &&
    ! grep -qsF "$share/zsh/site-functions" "${{ZDOTDIR:-$HOME}}/.zshrc"; then
    echo
    echo "For zsh completions, add this line to ~/.zshrc, before compinit runs:"
    echo "  fpath=($share/zsh/site-functions \$fpath)"
  fi
}}

main "$@"
)sh",
                     fmt::arg("base", base));
}

}  // namespace

// releases lives as long as the handlers that capture it. tls only picks the scheme of the
// manifest's URLs; without a signer, .json.sig requests get 404.
void registerReleaseRoutes(Router& r, std::string releasesDir, bool tls, std::optional<ReleaseSigner> signer) {
  auto releases = std::make_shared<Releases>(std::move(releasesDir));

  r.add(
      "GET", "/install/{manifest}",
      [releases, tls, signer](Request& req, Reply& rep) {
        std::string file = req.params["manifest"];
        // The signature is of the very bytes the manifest's request answers with.
        bool signature = file.ends_with(".json.sig");
        if (signature) {
          if (!signer) return notFound(rep);
          // Example: stable.json.sig loses .sig here and .json below, leaving stable.
          file.resize(file.size() - 4);
        }
        if (!file.ends_with(".json")) return notFound(rep);
        std::string name = file.substr(0, file.size() - 5);
        if (!isChannel(name)) return notFound(rep);
        std::string version;
        auto published = releases->channel(name, version);
        if (!published) return sendError(rep, 500, published.error().text());
        if (!*published) return notFound(rep);
        std::string base = fmt::format("{}://{}", tls ? "https" : "http", req.header("Host").value_or("127.0.0.1"));
        bool lie = releases->badChecksum(name);
        Json artifacts = Json::array();
        for (const Published& p : **published)
          artifacts.push_back({{"os", p.os},
                               {"arch", p.arch},
                               {"file", p.file},
                               {"sha256", lie ? sha256Hex(p.archive + "tampered") : p.sha256},
                               {"size", p.archive.size()},
                               {"url", fmt::format("{}/install/{}/{}", base, name, p.file)}});
        // The trailing newline is part of the signed bytes, so the .json and .json.sig answers
        // match while the channel does not change between the two requests.
        std::string manifest = Json{{"channel", name}, {"version", version}, {"artifacts", artifacts}}.dump() + "\n";
        if (signature) return rep.send(200, {{"Content-Type", "text/plain"}}, signer->sign(manifest));
        rep.send(200, {{"Content-Type", "application/json"}}, manifest);
      },
      Access::Public);

  r.add(
      "GET", "/install.sh",
      [](Request& req, Reply& rep) {
        std::string host = req.header("Host").value_or("127.0.0.1");
        // The host goes into a shell script: only what a host and port are made of.
        if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") !=
                                std::string::npos)
          return sendError(rep, 400, "the Host header is not a host name");
        std::string base = baseURLOf(req);
        rep.send(200, {{"Content-Type", "text/x-shellscript; charset=utf-8"}}, installScript(base));
      },
      Access::Public);

  r.add(
      "GET", "/install/{channel}/{file}",
      [releases](Request& req, Reply& rep) {
        const std::string& name = req.params["channel"];
        if (!isChannel(name)) return notFound(rep);
        std::string version;
        // Downloads go through channel too, so a changed executable is rebuilt here even if the
        // manifest has not been fetched since.
        auto published = releases->channel(name, version);
        if (!published) return sendError(rep, 500, published.error().text());
        if (!*published) return notFound(rep);
        // Only a name the manifest lists is served; anything else is 404.
        for (const Published& p : **published)
          if (p.file == req.params["file"])
            return rep.send(200, {{"Content-Type", "application/octet-stream"}}, p.archive);
        notFound(rep);
      },
      Access::Public);
}

}  // namespace tess::localplatform
