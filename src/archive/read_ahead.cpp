#include "archive/read_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <thread>

namespace tess::archive {
namespace {
constexpr size_t keptCapacity = 4 * 1024;
}

struct ReadAhead::Impl {
  int root;
  std::vector<File> files;
  Options opts;
  std::vector<size_t> queue;      // indices of the files read ahead, in order
  std::vector<uint32_t> slotOf;   // file index -> position in queue, or npos
  std::vector<Content> slots;     // ring of windowFiles entries
  std::vector<char> ready;

  std::mutex mu;
  // Separate wake-ups for the workers and the consumer, each only when someone
  // waits: with thousands of small files a broadcast per file costs more than
  // the reading.
  std::condition_variable workCv, takeCv;
  int idle = 0;
  size_t awaited = SIZE_MAX;  // the slot the consumer waits for
  size_t next = 0;      // next position in queue to read
  size_t released = 0;  // positions before this one are consumed
  uint64_t heldBytes = 0;
  bool stopping = false;
  std::vector<std::thread> threads;

  static constexpr uint32_t npos = UINT32_MAX;

  bool claimable() const {
    if (next >= queue.size() || next >= released + opts.windowFiles) return false;
    uint64_t size = files[queue[next]].size;
    return heldBytes == 0 || heldBytes + size <= opts.windowBytes;
  }

  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      if (!stopping && !claimable()) {
        idle++;
        workCv.wait(lock, [&] { return stopping || claimable(); });
        idle--;
      }
      if (stopping) return;
      size_t pos = next++;
      const File& f = files[queue[pos]];
      heldBytes += f.size;
      size_t slot = pos % opts.windowFiles;
      // Hand on the wake-up when there is more to claim than this worker takes.
      if (idle > 0 && claimable()) workCv.notify_one();
      lock.unlock();
      read(f, slots[slot]);
      lock.lock();
      ready[slot] = 1;
      if (awaited == slot) takeCv.notify_one();
    }
  }

  void read(const File& f, Content& c) {
    c.data.clear();
    c.err = 0;
    c.op = nullptr;
    int fd = openat(root, f.rel->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      c.err = errno;
      c.op = "open";
      return;
    }
    size_t want = f.size + 1;
    c.data.resize(want);
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::read(fd, c.data.data() + got, want - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        c.err = errno;
        c.op = "read";
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    c.data.resize(got);
    ::close(fd);
  }
};

ReadAhead::ReadAhead(int rootFd, std::vector<File> files, Options opts) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.root = rootFd;
  m.files = std::move(files);
  if (opts.windowFiles == 0) opts.windowFiles = 1;
  m.opts = opts;
  m.slotOf.assign(m.files.size(), Impl::npos);
  for (size_t i = 0; i < m.files.size(); i++) {
    if (m.files[i].size > opts.maxFileSize) continue;
    m.slotOf[i] = static_cast<uint32_t>(m.queue.size());
    m.queue.push_back(i);
  }
  if (m.queue.empty()) return;
  m.slots.resize(std::min(opts.windowFiles, m.queue.size()));
  m.opts.windowFiles = m.slots.size();
  m.ready.assign(m.slots.size(), 0);
  int n = std::max(1, std::min<int>(opts.threads, static_cast<int>(m.queue.size())));
  for (int i = 0; i < n; i++) m.threads.emplace_back([this] { impl_->work(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->workCv.notify_all();
  for (auto& t : impl_->threads) t.join();
}

const ReadAhead::Content* ReadAhead::take(size_t i) {
  Impl& m = *impl_;
  uint32_t pos = m.slotOf[i];
  if (pos == Impl::npos) return nullptr;
  size_t slot = pos % m.opts.windowFiles;
  std::unique_lock lock(m.mu);
  if (!m.ready[slot]) {
    if (m.idle > 0 && m.claimable()) m.workCv.notify_one();
    m.awaited = slot;
    m.takeCv.wait(lock, [&] { return m.ready[slot] != 0; });
    m.awaited = SIZE_MAX;
  }
  return &m.slots[slot];
}

void ReadAhead::release(size_t i) {
  Impl& m = *impl_;
  uint32_t pos = m.slotOf[i];
  if (pos == Impl::npos) return;
  size_t slot = pos % m.opts.windowFiles;
  {
    std::lock_guard lock(m.mu);
    // Slots keep the room of small files only, so the window stays small.
    if (m.slots[slot].data.capacity() > keptCapacity) std::string().swap(m.slots[slot].data);
    m.ready[slot] = 0;
    m.released++;
    m.heldBytes -= m.files[i].size;
    // Idle workers are woken once a batch of slots is free, or when the
    // consumer has caught up with them.
    size_t freeSlots = m.released + m.opts.windowFiles - m.next;
    if (m.idle > 0 && m.claimable() && (m.next == m.released || freeSlots >= m.opts.windowFiles / 8))
      m.workCv.notify_one();
  }
}

}  // namespace tess::archive
