#include "watch/run.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "archive/context_filter.h"
#include "archive/packed_files.h"
#include "base/os_error.h"
#include "os/file_io.h"
#include "base/text_format.h"
#include "tessclient/client/api_error.h"
#include "os/file_status.h"
#include "os/file_watch.h"
#include "watch/batch.h"
#include "watch/debounce.h"
#include "watch/matcher.h"
#include "ui/safe_text.h"
#include "watch/synced_files.h"
#include "watch/watch_limit.h"
#include "os/wait.h"
#include "os/path_text.h"

namespace tess::watch {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr base::Duration kQuiet = 200ms;
constexpr base::Duration kLongest = 2s;
constexpr size_t kQueueCapacity = 256;
constexpr base::Duration kRetryPause = 500ms;
constexpr base::Duration kRulesQuiet = 150ms;
// The longest a failed batch waits before it is sent again.
constexpr base::Duration kLongestRetryWait = 30s;

std::string timeOfDay() {
  return fmt::format("{:%H:%M:%S}", fmt::localtime(std::time(nullptr)));
}

class Watcher {
public:
  static base::Result<std::unique_ptr<Watcher>> create(const Target& t, std::ostream& out, std::mutex& outMu) {
    auto st = os::statPath(t.dir);
    if (!st) return base::failf("stat {}: {}", t.dir, base::errnoText(st.error()));
    if (!st->isDirectory()) return base::failf("{} is not a directory", t.dir);
    auto w = std::unique_ptr<Watcher>(new Watcher(t, out, outMu));
    w->matcher_ = std::make_shared<const Matcher>(TESS_TRY(newMatcher(t.dir, t.dockerfile)));
    w->rules_ = w->rulesText();
    if (auto own = archive::dockerfileInContext(t.dir, t.dockerfile)) w->ownIgnoreFile_ = *own + ".dockerignore";
    w->watch_.emplace(TESS_TRY(os::FileWatch::create()));
    Unwatched failed;
    w->watchTree(t.dir, failed);
    if (!failed.dirs.empty()) return base::fail(base::Error(cannotWatch(failed.dirs.front(), failed.err)));
    return w;
  }

  // The event loop; returns when ctx ends, with the number of paths whose
  // changes were never sent.
  size_t run(const base::Context& ctx, const Syncer& sync) {
    // What the deploy sent: the baseline a rescan after lost events compares
    // with. Without the packed archive, the tree as it is now stands for it.
    std::vector<Change> sinceDeploy = startFromPacked();
    ChangeQueue queue(kQueueCapacity);
    std::vector<Change> dropped;
    std::thread debouncer([&] {
      dropped = debounce(ctx, queue, kQuiet, kLongest,
                         [&](std::vector<Change> cs) { return flush(ctx, sync, std::move(cs)); });
    });
    for (auto& c : sinceDeploy)
      if (!queue.push(ctx, std::move(c))) break;
    // No reload pending while it is the far future (MinGW's GCC wrongly sees an
    // optional time point here as read uninitialised).
    constexpr auto kNoReload = std::chrono::steady_clock::time_point::max();
    auto reloadAt = kNoReload;
    while (!ctx.done()) {
      // A pending reload of the rules bounds the wait.
      std::optional<base::Context> bounded;
      if (reloadAt != kNoReload) bounded = ctx.withDeadline(reloadAt);
      auto ready = watch_->wait(bounded ? *bounded : ctx);
      if (bounded) bounded->cancel();  // releases it from ctx
      if (ready && std::chrono::steady_clock::now() >= reloadAt && !ctx.done()) {
        reloadAt = kNoReload;
        reloadRules(ctx, queue);
      }
      if (!ready) {
        warn(fmt::format("poll: {}", ready.error().text()));
        break;
      }
      if (ctx.done()) break;
      if (!*ready) continue;
      auto events = watch_->read();
      if (!events) {
        warn(fmt::format("read events: {}", base::errnoText(events.error())));
        continue;
      }
      rulesTouched_ = false;
      for (const auto& ev : *events)
        if (!handle(ctx, queue, ev)) break;
      // Once the ignore file has been quiet a moment, so the several events of
      // one save (a truncation, then the writes) reload once, from what was saved.
      if (rulesTouched_) reloadAt = std::chrono::steady_clock::now() + kRulesQuiet;
    }
    queue.close();
    debouncer.join();
    // A directory's own event sends nothing; a rescan's findings are unknown.
    return static_cast<size_t>(std::count_if(dropped.begin(), dropped.end(), [](const Change& c) {
      return !c.rescan && (c.deleted || c.replaced || !c.dir);
    }));
  }

private:
  Watcher(const Target& t, std::ostream& out, std::mutex& outMu) : t_(t), out_(out), outMu_(outMu) {}

  void warn(const std::string& msg) {
    std::lock_guard l(outMu_);
    out_ << fmt::format("warning: {}: {}\n", t_.service, msg) << std::flush;
  }

  // "/"-separated path below the target directory; empty for the root itself or a
  // path outside it.
  std::string rel(const std::string& abs) const {
    if (abs == t_.dir) return "";
    if (!abs.starts_with(t_.dir + "/")) return "";
    return abs.substr(t_.dir.size() + 1);
  }

  // The errno of a failed watch, 0 on success. Watching a directory again (after
  // lost events, or a move within the tree) finds the same watch and renames it.
  int watchDir(const std::string& abs) {
    auto wd = watch_->addDirectory(abs);
    if (!wd) return wd.error();
    auto st = os::statPath(abs);
    dirs_[*wd] = {abs, st ? st->inode : 0};
    return 0;
  }

  // Folders a walk could not watch, and the errno of the first.
  struct Unwatched {
    std::vector<std::string> dirs;
    int err = 0;
  };

  bool watchOrNote(const std::string& abs, Unwatched& failed) {
    int err = watchDir(abs);
    if (err == 0) return true;
    if (failed.dirs.empty()) failed.err = err;
    failed.dirs.push_back(abs);
    return false;
  }

  // Every directory of the tree that is not skipped gets a watch; unreadable
  // entries are passed over. At start the first folder that cannot be watched
  // ends the walk; later every one is noted.
  void watchTree(const std::string& root, Unwatched& failed) {
    bool starting = dirs_.empty();
    if (!watchOrNote(root, failed) && starting) return;
    std::error_code ec;
    fs::recursive_directory_iterator it(os::pathOf(root), fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code tec;
      if (!it->is_directory(tec) || it->is_symlink(tec)) continue;
      std::string abs = it->path().string();
      if (matcher_->skipsDir(rel(abs))) {
        it.disable_recursion_pending();
        continue;
      }
      if (!watchOrNote(abs, failed) && starting) return;
    }
  }

  // One line for the folders a walk could not watch: their changes go unseen, so
  // the user has to know which and why.
  void warnUnwatched(const Unwatched& failed) {
    if (failed.dirs.empty()) return;
    std::string dir = failed.dirs.front();
    if (failed.dirs.size() > 1) dir += fmt::format(" (and {} more)", failed.dirs.size() - 1);
    warn(cannotWatch(dir, failed.err));
  }

  // A directory moved out of the context: neither it nor anything below it stays
  // watched (a move within the context watches it again where it lands).
  void forgetTree(const std::string& abs) {
    std::string under = abs + "/";
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (it->second.path == abs || it->second.path.starts_with(under)) {
        watch_->remove(it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A created (or moved-in) path: watch its directories and report its files.
  void walkCreated(const base::Context& ctx, ChangeQueue& queue, const std::string& abs) {
    std::error_code ec;
    auto st = fs::symlink_status(os::pathOf(abs), ec);
    if (ec) return;
    if (!fs::is_directory(st)) {
      queue.push(ctx, Change{.path = rel(abs)});
      return;
    }
    // The directory itself too: made again where one was removed, its old content
    // has to go first (its new content all follows from the walk).
    if (!queue.push(ctx, Change{.path = rel(abs), .dir = true})) return;
    // A directory that cannot be watched still has its files queued below.
    Unwatched failed;
    watchOrNote(abs, failed);
    walkCreatedTree(ctx, queue, abs, failed);
    warnUnwatched(failed);
  }

  void walkCreatedTree(const base::Context& ctx, ChangeQueue& queue, const std::string& abs, Unwatched& failed) {
    std::error_code ec;
    fs::recursive_directory_iterator it(os::pathOf(abs), fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::string p = it->path().string();
      std::string r = rel(p);
      if (r.empty()) continue;
      std::error_code tec;
      bool dir = it->is_directory(tec) && !it->is_symlink(tec);
      if (dir ? matcher_->skipsDir(r) : matcher_->ignored(r)) {
        if (dir) it.disable_recursion_pending();
        continue;
      }
      if (dir)
        watchOrNote(p, failed);
      else if (!queue.push(ctx, Change{.path = r}))
        return;
    }
  }

  // False once the loop should stop reading this buffer (ctx ended).
  bool handle(const base::Context& ctx, ChangeQueue& queue, const os::WatchEvent& ev) {
    if (ev.overflow) {
      warn("too many changes at once: some were missed; comparing the whole tree with what was synced");
      // Folders made meanwhile went unseen: watch them before the rescan looks,
      // so each change is either seen from now on or found by the rescan.
      Unwatched failed;
      watchTree(t_.dir, failed);
      warnUnwatched(failed);
      return queue.push(ctx, Change{.rescan = true});
    }
    auto dir = dirs_.find(ev.watch);
    if (dir == dirs_.end()) return true;
    if (ev.watchGone) {
      dirs_.erase(dir);
      return true;
    }
    if (ev.selfMoved) {
      // Moved away, its events would carry a stale path. A move within the tree is
      // also seen as a creation at the new place, which may already have watched
      // it again under its new path.
      auto st = os::statPath(dir->second.path);
      if (!st || st->inode != dir->second.inode) {
        watch_->remove(ev.watch);
        dirs_.erase(dir);
      }
      return true;
    }
    if (ev.name.empty()) return true;
    std::string abs = dir->second.path + "/" + ev.name;
    std::string r = rel(abs);
    if (r.empty()) return true;
    if (ev.movedAway && ev.isDir) forgetTree(abs);
    if (r == ".dockerignore" || r == ownIgnoreFile_) rulesTouched_ = true;
    if (matcher_->ignored(r)) {
      // An ignored directory that appears may still hold paths an exception sends.
      if (!(ev.created && ev.isDir && matcher_->mayKeepBelow(r))) return true;
    }
    if (ev.created) {
      walkCreated(ctx, queue, abs);
    } else {
      queue.push(ctx, Change{.path = r, .deleted = ev.removed, .dir = ev.isDir});
    }
    return !ctx.done();
  }

  // The baseline from the packed archive, and what the tree changed since it
  // was packed (saves made while the deploy ran), said in one line.
  std::vector<Change> startFromPacked() {
    if (!t_.packed) {
      synced_ = SyncedFiles::scan(t_.dir, *matcher_);
      return {};
    }
    auto files = archive::packedFiles(*t_.packed);
    if (!files) {
      warn(fmt::format("{} — changes made during the deploy may not be synced", files.error().text()));
      synced_ = SyncedFiles::scan(t_.dir, *matcher_);
      return {};
    }
    synced_ = SyncedFiles::packed(*files, *matcher_);
    auto changed = synced_.differences(t_.dir, *matcher_);
    if (!changed.empty()) {
      std::lock_guard l(outMu_);
      out_ << fmt::format("{}  {}: {} file(s) changed during the deploy: syncing them first\n", timeOfDay(),
                          t_.service, changed.size())
           << std::flush;
    }
    return changed;
  }

  // The ignore file in effect and its bytes: what the rules were read from.
  std::string rulesText() const {
    std::string name = matcher_->filter.ignoreFile();
    if (name.empty()) return {};
    auto data = os::readFile(t_.dir + "/" + name);
    return name + '\0' + (data ? *data : std::string());
  }

  // An ignore file was written, made or removed: sync by the rules it now gives
  // (watching folders they bring back), and compare the whole tree under them,
  // so what they newly exclude goes and what they bring back comes.
  void reloadRules(const base::Context& ctx, ChangeQueue& queue) {
    auto m = newMatcher(t_.dir, t_.dockerfile);
    if (!m) {
      warn(fmt::format("{} — still syncing by the rules read before", m.error().text()));
      return;
    }
    auto previous = matcher_;
    {
      std::lock_guard l(matcherMu_);
      matcher_ = std::make_shared<const Matcher>(std::move(*m));
    }
    std::string text = rulesText();
    if (text == rules_) return;
    rules_ = std::move(text);
    std::string name = matcher_->filter.ignoreFile();
    if (name.empty()) name = previous->filter.ignoreFile();
    {
      std::lock_guard l(outMu_);
      out_ << fmt::format("{}  {}: {} changed: syncing by its new rules and comparing the whole tree\n", timeOfDay(),
                          t_.service, name.empty() ? ".dockerignore" : name)
           << std::flush;
    }
    Unwatched failed;
    watchTree(t_.dir, failed);
    warnUnwatched(failed);
    queue.push(ctx, Change{.rescan = true});
  }

  std::shared_ptr<const Matcher> currentMatcher() const {
    std::lock_guard l(matcherMu_);
    return matcher_;
  }

  Unsent flush(const base::Context& ctx, const Syncer& sync, std::vector<Change> changes) {
    // A rescan compares the whole tree with what was synced; what it finds is
    // merged with the burst's own changes, so each path is sent once.
    bool rescan = std::erase_if(changes, [](const Change& c) { return c.rescan; }) > 0;
    std::set<std::string> found;
    if (rescan) {
      std::map<std::string, Change> merged;
      for (auto& c : changes) merged.insert_or_assign(c.path, std::move(c));
      for (auto& c : synced_.differences(t_.dir, *currentMatcher())) {
        found.insert(c.path);
        auto it = merged.find(c.path);
        if (it == merged.end())
          merged.emplace(c.path, std::move(c));
        else
          it->second = absorb(it->second, std::move(c));
      }
      changes.clear();
      for (auto& [_, c] : merged) changes.push_back(std::move(c));
    }
    Built built = build(t_.dir, std::move(changes));
    std::lock_guard l(outMu_);
    for (const auto& s : built.skipped) out_ << fmt::format("warning: {}: {}\n", t_.service, s);
    int rescanFiles = 0, rescanDeleted = 0;
    Unsent unsent;
    for (size_t i = 0; i < built.batches.size(); i++) {
      Batch& b = built.batches[i];
      auto res = sendOnce(ctx, sync, b, false);
      if (!res && !ctx.done()) {
        ctx.waitFor(std::max(kRetryPause, client::retryWait(res.error())));
        if (!ctx.done()) res = sendOnce(ctx, sync, b, true);
      }
      if (!res) {
        // Later batches may depend on this one's deletions: all of them wait,
        // and go again, with whatever changes next, once the platform may take
        // them.
        for (size_t j = i; j < built.batches.size(); j++) keep(built.batches[j], unsent.changes);
        if (ctx.done()) break;
        unsent.wait = client::retryWait(res.error());
        if (unsent.wait == base::Duration::zero()) unsent.wait = backOff();
        failures_++;
        out_ << fmt::format("{}  {}: sync failed: {} — {} change(s) kept; sending them again in {}\n", timeOfDay(),
                            t_.service, ui::safeText(res.error().text()), unsent.changes.size(),
                            base::formatDuration(unsent.wait))
             << std::flush;
        break;
      }
      failures_ = 0;
      synced_.record(b);
      for (const auto& f : b.sent) rescanFiles += found.contains(f.path);
      for (const auto& d : b.deletes) rescanDeleted += found.contains(d);
      out_ << fmt::format("{}  {}: {} file(s) synced, {} deleted, {} container(s){}\n", timeOfDay(), t_.service,
                          res->files, res->deleted, res->containers,
                          res->skipped ? fmt::format(", {} skipped", res->skipped) : "")
           << std::flush;
    }
    if (rescan && unsent.changes.empty())
      out_ << fmt::format("{}  {}: the rescan sent {} file(s) and {} deletion(s)\n", timeOfDay(), t_.service,
                          rescanFiles, rescanDeleted)
           << std::flush;
    return unsent;
  }

  // A batch not sent, as the changes that make it again from the tree as it is
  // then: its deletions (which clear the path first should a file come back
  // there), and its files.
  static void keep(const Batch& b, std::vector<Change>& out) {
    for (const auto& d : b.deletes) out.push_back(Change{.path = d, .deleted = true, .dir = true});
    for (const auto& f : b.sent) out.push_back(Change{.path = f.path});
  }

  // 1s, 2s, 4s ... up to the longest wait, while failures follow each other.
  base::Duration backOff() const {
    return std::min<base::Duration>(std::chrono::seconds(int64_t{1} << std::min(failures_, 6)), kLongestRetryWait);
  }

  // The last attempt may hand the archive over; an earlier one keeps it to retry.
  base::Result<client::SyncResult> sendOnce(const base::Context& ctx, const Syncer& sync, Batch& b, bool last) {
    return sync(ctx, t_.service, t_.root, last ? std::move(b.tar) : b.tar, b.deletes);
  }

  Target t_;
  std::ostream& out_;
  std::mutex& outMu_;
  // Written by the event loop alone, which reads it freely; the debounce task
  // takes it under the lock.
  std::shared_ptr<const Matcher> matcher_;
  mutable std::mutex matcherMu_;
  std::string rules_;           // rulesText() when matcher_ was read
  std::string ownIgnoreFile_;   // the Dockerfile's own ignore file, relative
  bool rulesTouched_ = false;
  SyncedFiles synced_;  // the debounce task's alone once the loop runs
  int failures_ = 0;    // sync calls failed in a row; the debounce task's
  std::optional<os::FileWatch> watch_;
  struct WatchedDir {
    std::string path;  // absolute
    uint64_t inode;
  };
  std::unordered_map<int, WatchedDir> dirs_;
};

}  // namespace

base::Result<void> run(const base::Context& ctx, const std::vector<Target>& targets, const Syncer& sync,
                       std::ostream& out) {
  std::mutex outMu;
  base::Context inner = ctx.withCancel();
  std::vector<std::unique_ptr<Watcher>> watchers;
  std::vector<std::jthread> loops;
  std::atomic<size_t> notSynced = 0;
  for (const auto& t : targets) {
    auto w = Watcher::create(t, out, outMu);
    if (!w) {
      // The loops already started must not outlive this call's lock and writer.
      inner.cancel();
      loops.clear();
      return base::fail(base::wrapf(w.error(), "watch {}", t.service));
    }
    watchers.push_back(std::move(*w));
    loops.emplace_back([inner, &sync, &notSynced, w = watchers.back().get()] { notSynced += w->run(inner, sync); });
  }
  loops.clear();  // joins: each loop ends when ctx does
  // One line for whatever the stop cut short, however many batches that was.
  if (notSynced > 0) out << fmt::format("Stopped; {} files not synced\n", notSynced.load()) << std::flush;
  return {};
}

}  // namespace tess::watch
