#include "bundle/context_walk.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "base/os_error.h"
#include "os/directory_reader.h"
#include "os/open_beneath.h"

namespace tess::bundle {

std::string contextPath(const std::string& dir, std::string_view rel) {
  if (dir.empty()) return std::string(rel);
  if (rel.empty()) return dir;
  std::string p = dir;
  if (p.back() != '/') p += '/';
  p.append(rel);
  return p;
}

base::Error contextError(std::string_view op, const std::string& dir, std::string_view rel, int err) {
  return base::errorf("{} {}: {}", op, contextPath(dir, rel), base::errnoText(err));
}

base::Error endedBy(const base::Context& ctx) {
  if (auto c = ctx.cause()) return *c;
  return base::errCanceled;
}

namespace {

// The entry's kind, size and link target from its lstat.
base::Result<void> fillEntry(ContextEntry& e, const os::FileStatus& st, int dirFd, const std::string& name,
                             const std::string& dir) {
  e.status = st;
  if (st.isSymlink()) {
    auto link = os::readLinkAt(dirFd, name, st.size);
    if (!link) return base::fail(contextError("readlink", dir, e.rel, link.error()));
    e.link = std::move(*link);
  }
  return {};
}

}  // namespace

base::Result<ContextEntry> statEntry(int rootFd, const std::string& dir, const std::string& rel) {
  ContextEntry e;
  e.rel = rel;
  auto st = os::lstatAt(rootFd, rel);
  if (!st) return base::fail(contextError("lstat", dir, rel, st.error()));
  TESS_TRY_VOID(fillEntry(e, *st, rootFd, rel, dir));
  return e;
}

// Named rather than anonymous: the walk's Impl, declared in the header, holds them.
namespace context_walk_parts {

// Archive order of two steps. A descent into a directory sorts as the
// directory's path followed by "/", where the paths below it begin.
bool stepBefore(std::string_view a, bool aDescends, std::string_view b, bool bDescends) {
  size_t n = std::min(a.size(), b.size());
  if (int c = std::memcmp(a.data(), b.data(), n); c != 0) return c < 0;
  auto at = [](std::string_view s, bool descends, size_t i) -> int {
    if (i < s.size()) return static_cast<unsigned char>(s[i]);
    return i == s.size() && descends ? '/' : -1;
  };
  for (size_t i = n;; i++) {
    int x = at(a, aDescends, i), y = at(b, bDescends, i);
    if (x != y) return x < y;
    if (x < 0) return false;
  }
}

enum class Task : uint8_t { None, Queued, Taken, Done };

struct Listing;

// One step of a directory's archive order: an entry to emit, or the descent
// into a subdirectory, where the steps of its own listing come.
//
// Small files are read in batches of neighbours, so that the helpers take the
// lock and the queue once for many files. A batch is led by its first file,
// which holds its task; it never reaches past a descent.
struct Node {
  ContextEntry entry;
  bool descends = false;
  Task task = Task::None;                            // a descent, or the lead of a batch
  Node* batch = nullptr;                             // a file read ahead: the lead of its batch
  uint32_t batchNodes = 0;                           // the lead: nodes from here to the batch's last file
  uint32_t batchFiles = 0;
  uint64_t batchBytes = 0;
  ContextWalk::Content content;                      // an emitted file, read ahead
  std::unique_ptr<Listing> below;                    // a descent, once listed
  archive::DockerignoreMatcher::DirState dirState;  // a descent: the ignore rules inside
};

constexpr uint32_t batchMaxFiles = 32;
constexpr uint64_t batchMaxBytes = 256 * 1024;

struct Listing {
  std::vector<Node> nodes;  // in archive order; never resized once published
  std::optional<base::Error> err;
};

struct Later {
  bool operator()(const Node* a, const Node* b) const {
    return stepBefore(b->entry.rel, b->descends, a->entry.rel, a->descends);
  }
};
using TaskQueue = std::priority_queue<Node*, std::vector<Node*>, Later>;

}  // namespace context_walk_parts

namespace cwp = context_walk_parts;

struct ContextWalk::Impl {
  base::Context ctx;
  std::string dir;
  int root;
  const archive::ContextFilter& filter;
  const archive::DockerignoreMatcher* matcher;
  Options opts;
  cwp::Node top;  // the descent into the context itself

  std::mutex mu;
  // Separate wake-ups for the helpers and the consumer, each only when someone
  // waits: with thousands of small files a broadcast per file costs more than
  // the reading.
  std::condition_variable workCv, takeCv;
  // Every queued task is ahead of the consumer, and the one it waits for is
  // always at the top of its queue: everything before it has been consumed.
  cwp::TaskQueue lists, reads;
  int idle = 0;
  const cwp::Node* awaited = nullptr;
  bool stopping = false;
  size_t entriesHeld = 0, filesHeld = 0;
  uint64_t bytesHeld = 0;
  std::vector<std::thread> threads;

  // The consumer's own.
  struct Open {
    cwp::Node* owner;
    size_t next;
  };
  std::vector<Open> stack;
  cwp::Node* held = nullptr;  // the lead of the batch the consumer is in
  bool started = false;
  std::optional<base::Error> failed;

  Impl(const base::Context& c, std::string d, int r, const archive::ContextFilter& f, Options o)
      : ctx(c), dir(std::move(d)), root(r), filter(f), matcher(f.matcher()), opts(o) {
    top.descends = true;
  }

  bool readsAhead(const cwp::Node& n) const {
    return opts.readAhead && !n.descends && n.entry.status.isRegular() &&
           static_cast<uint64_t>(n.entry.status.size) <= opts.maxFileSize;
  }

  // With mu held: the nearest task a helper may take within the bounds.
  cwp::Node* claimable() {
    cwp::Node* l = lists.empty() || entriesHeld >= opts.windowEntries ? nullptr : lists.top();
    cwp::Node* r = nullptr;
    if (!reads.empty() && filesHeld < opts.windowFiles) {
      uint64_t size = reads.top()->batchBytes;
      if (bytesHeld == 0 || bytesHeld + size <= opts.windowBytes) r = reads.top();
    }
    if (l && r) return cwp::stepBefore(r->entry.rel, false, l->entry.rel, true) ? r : l;
    return l ? l : r;
  }

  // With mu held: takes the task at the top of its queue and runs it, without
  // the lock while it works.
  void run(cwp::Node& n, std::unique_lock<std::mutex>& lock) {
    (n.descends ? lists : reads).pop();
    n.task = cwp::Task::Taken;
    if (!n.descends) {
      filesHeld += n.batchFiles;
      bytesHeld += n.batchBytes;
    }
    // Hand on the wake-up when there is more to take than this thread does.
    if (idle > 0 && claimable()) workCv.notify_one();
    lock.unlock();
    std::unique_ptr<cwp::Listing> below;
    if (n.descends) {
      below = std::make_unique<cwp::Listing>();
      if (auto r = list(*below, n.entry.rel, n.dirState); !r) {
        below->nodes.clear();
        below->err = r.error();
      }
    } else {
      for (cwp::Node* f = &n; f != &n + n.batchNodes; f++)
        if (f->batch == &n) read(*f);
    }
    lock.lock();
    if (below) {
      n.below = std::move(below);
      publish(*n.below);
    }
    n.task = cwp::Task::Done;
    if (awaited == &n) takeCv.notify_one();
    if (idle > 0 && claimable()) workCv.notify_one();
  }

  // With mu held: queues the tasks of a new listing, and of those listed with it.
  void publish(cwp::Listing& l) {
    entriesHeld += l.nodes.size();
    cwp::Node* lead = nullptr;
    for (cwp::Node& n : l.nodes) {
      if (n.descends) {
        lead = nullptr;
        if (n.below) {
          publish(*n.below);
        } else {
          n.task = cwp::Task::Queued;
          lists.push(&n);
        }
        continue;
      }
      if (!readsAhead(n)) continue;
      auto size = static_cast<uint64_t>(n.entry.status.size);
      if (lead && (lead->batchFiles == cwp::batchMaxFiles || lead->batchBytes + size > cwp::batchMaxBytes)) lead = nullptr;
      if (!lead) {
        lead = &n;
        n.task = cwp::Task::Queued;
        reads.push(&n);
      }
      n.batch = lead;
      lead->batchNodes = static_cast<uint32_t>(&n - lead + 1);
      lead->batchFiles++;
      lead->batchBytes += size;
    }
  }

  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      cwp::Node* n = nullptr;
      while (!stopping && !(n = claimable())) {
        idle++;
        workCv.wait(lock);
        idle--;
      }
      if (stopping) return;
      run(*n, lock);
    }
  }

  // Lists one directory into `out`, sorted. An excluded directory below it is
  // listed at once, since it is kept only when something below it comes back.
  base::Result<void> list(cwp::Listing& out, const std::string& rel,
                          const archive::DockerignoreMatcher::DirState& state) {
    // Opened afresh, even the root: a duplicate would share its reading position.
    auto fd = os::openBeneath(root, rel.empty() ? "." : rel, os::Beneath::directory);
    if (!fd) return base::fail(contextError("open", dir, rel, fd.error()));
    auto d = os::DirectoryReader::open(std::move(*fd));
    if (!d) return base::fail(contextError("open", dir, rel, d.error()));
    for (;;) {
      if (ctx.done()) return base::fail(endedBy(ctx));
      auto next = d->next();
      if (!next) return base::fail(contextError("readdirent", dir, rel, next.error()));
      if (!*next) break;
      const std::string& name = **next;
      cwp::Node n;
      n.entry.rel = rel.empty() ? name : rel + "/" + name;
      auto st = os::lstatAt(d->fd(), name);
      if (!st) return base::fail(contextError("lstat", dir, n.entry.rel, st.error()));
      bool isDir = st->isDirectory();
      bool excluded = matcher && matcher->matchesIn(n.entry.rel, state) && !filter.kept(n.entry.rel);
      // An excluded directory is walked only when something below it may come back.
      if (excluded && !(isDir && filter.mayKeepBelow(n.entry.rel))) continue;
      TESS_TRY_VOID(fillEntry(n.entry, *st, d->fd(), name, dir));
      if (!isDir) {
        out.nodes.push_back(std::move(n));
        continue;
      }
      cwp::Node down;
      down.descends = true;
      down.entry.rel = n.entry.rel;
      if (matcher) down.dirState = matcher->enterDir(down.entry.rel, state);
      if (excluded) {
        auto below = std::make_unique<cwp::Listing>();
        TESS_TRY_VOID(list(*below, down.entry.rel, down.dirState));
        if (below->nodes.empty()) continue;
        down.below = std::move(below);
        down.task = cwp::Task::Done;
      }
      out.nodes.push_back(std::move(n));
      out.nodes.push_back(std::move(down));
    }
    std::sort(out.nodes.begin(), out.nodes.end(), [](const cwp::Node& a, const cwp::Node& b) {
      return cwp::stepBefore(a.entry.rel, a.descends, b.entry.rel, b.descends);
    });
    return {};
  }

  void read(cwp::Node& n) {
    Content& c = n.content;
    // Whatever took the file's place since it was listed, it is neither
    // followed nor waited on.
    auto fd = os::openBeneath(root, n.entry.rel, os::Beneath::file);
    if (!fd) {
      c.err = fd.error();
      c.op = "open";
      return;
    }
    size_t want = static_cast<size_t>(n.entry.status.size) + 1;
    c.data.resize(want);
    size_t got = 0;
    while (got < want) {
      auto r = os::readSome(fd->get(), c.data.data() + got, want - got);
      if (!r) {
        c.err = r.error();
        c.op = "read";
        break;
      }
      if (*r == 0) break;
      got += *r;
    }
    c.data.resize(got);
  }

  // With mu held: waits for the node's task, running it here when no helper
  // has taken it yet.
  void await(cwp::Node& n, std::unique_lock<std::mutex>& lock) {
    if (n.task == cwp::Task::Queued) run(n, lock);
    if (n.task == cwp::Task::Done) return;
    awaited = &n;
    takeCv.wait(lock, [&] { return n.task == cwp::Task::Done; });
    awaited = nullptr;
  }

  // With mu held: the contents of the batch the consumer has left are no longer needed.
  void releaseBatch() {
    if (!held) return;
    filesHeld -= held->batchFiles;
    bytesHeld -= held->batchBytes;
    for (cwp::Node* f = held; f != held + held->batchNodes; f++)
      if (f->batch == held) std::string().swap(f->content.data);
    held = nullptr;
    if (idle > 0 && claimable()) workCv.notify_one();
  }

  base::Result<std::optional<Step>> next() {
    if (failed) return base::fail(*failed);
    auto r = advance();
    if (!r) failed = r.error();
    return r;
  }

  base::Result<std::optional<Step>> advance() {
    std::unique_lock lock(mu);
    if (!started) {
      started = true;
      top.task = cwp::Task::Queued;
      lists.push(&top);
      await(top, lock);
      if (top.below->err) return base::fail(*top.below->err);
      stack.push_back({&top, 0});
    }
    while (!stack.empty()) {
      if (ctx.done()) return base::fail(endedBy(ctx));
      Open& o = stack.back();
      cwp::Listing& l = *o.owner->below;
      if (o.next == l.nodes.size()) {
        releaseBatch();
        entriesHeld -= l.nodes.size();
        o.owner->below.reset();
        stack.pop_back();
        if (idle > 0 && claimable()) workCv.notify_one();
        continue;
      }
      cwp::Node& n = l.nodes[o.next++];
      if (n.descends) {
        releaseBatch();
        await(n, lock);
        if (n.below->err) return base::fail(*n.below->err);
        stack.push_back({&n, 0});
        continue;
      }
      if (!n.batch) return Step{&n.entry, nullptr};
      if (n.batch != held) {
        releaseBatch();
        held = n.batch;
        await(*held, lock);
      }
      return Step{&n.entry, &n.content};
    }
    return std::nullopt;
  }
};

ContextWalk::ContextWalk(const base::Context& ctx, std::string dir, int rootFd, const archive::ContextFilter& filter,
                         Options opts)
    : impl_(std::make_unique<Impl>(ctx, std::move(dir), rootFd, filter, opts)) {
  for (int i = 0; i < std::max(1, opts.threads); i++) impl_->threads.emplace_back([this] { impl_->work(); });
}

ContextWalk::~ContextWalk() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->workCv.notify_all();
  for (auto& t : impl_->threads) t.join();
}

base::Result<std::optional<ContextWalk::Step>> ContextWalk::next() { return impl_->next(); }

}  // namespace tess::bundle
