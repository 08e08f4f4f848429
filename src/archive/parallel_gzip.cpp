#include "archive/parallel_gzip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "os/cpu_count.h"

namespace tess::archive {

// Named rather than anonymous: the writer's Impl, declared in the header, holds them.
namespace parallel_gzip_parts {

struct Job {
  std::string in;
  // Not zero-filled, so only the pages the compressed bytes use are touched.
  std::unique_ptr<char[]> out;
  size_t outCap = 0, outLen = 0;
  uint32_t crc = 0;
  bool last = false;
  bool done = false;
  std::optional<base::Error> err;
};

// What one worker keeps between blocks.
class Compressor {
public:
  explicit Compressor(int level) : c_(libdeflate_alloc_compressor(level)) {
    inflateOk_ = inflateInit2(&zs_, -15) == Z_OK;
  }
  ~Compressor() {
    if (c_) libdeflate_free_compressor(c_);
    if (inflateOk_) inflateEnd(&zs_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  base::Result<void> run(Job& job) {
    if (!c_ || !inflateOk_) return base::failf("gzip: out of memory");
    job.crc = libdeflate_crc32(0, job.in.data(), job.in.size());
    // Room for the bytes that make the block joinable.
    size_t bound = libdeflate_deflate_compress_bound(c_, job.in.size()) + 8;
    if (job.outCap < bound) {
      job.out.reset(new char[bound]);
      job.outCap = bound;
    }
    size_t n = libdeflate_deflate_compress(c_, job.in.data(), job.in.size(), job.out.get(), bound - 8);
    if (n == 0) return base::failf("gzip: compressed block does not fit its bound");
    job.outLen = n;
    if (!job.last) TESS_TRY_VOID(makeJoinable(job.out.get(), job.outLen));
    return {};
  }

private:
  // Turns a complete deflate stream into one that continues: the final block
  // loses its final bit and is followed by an empty stored block.
  base::Result<void> makeJoinable(char* d, size_t& len) {
    inflateReset(&zs_);
    zs_.next_in = reinterpret_cast<Bytef*>(d);
    zs_.avail_in = static_cast<uInt>(len);
    uint64_t lastHeader = 0, end = 0;
    bool ended = false;
    while (!ended) {
      zs_.next_out = scratch_;
      zs_.avail_out = sizeof scratch_;
      int r = inflate(&zs_, Z_BLOCK);
      if (r != Z_OK && r != Z_BUF_ERROR) return base::failf("gzip: cannot re-read a compressed block ({})", r);
      if (r == Z_BUF_ERROR && zs_.avail_in == 0) return base::failf("gzip: compressed block is truncated");
      if (!(zs_.data_type & 128)) continue;  // inside a block: output space ran out
      uint64_t pos = zs_.total_in * 8 - static_cast<uint64_t>(zs_.data_type & 7);
      if (zs_.data_type & 64) {
        end = pos;
        ended = true;
      } else {
        lastHeader = pos;
      }
    }
    auto byteAt = [&](uint64_t bit) -> unsigned char& { return reinterpret_cast<unsigned char&>(d[bit / 8]); };
    if ((end + 7) / 8 != len || !(byteAt(lastHeader) & (1u << (lastHeader % 8))))
      return base::failf("gzip: unexpected layout of a compressed block");
    byteAt(lastHeader) &= static_cast<unsigned char>(~(1u << (lastHeader % 8)));
    // Three zero bits open a stored block that is not final; it starts on the
    // next byte boundary with LEN 0 and NLEN 0xffff.
    size_t newLen = (end + 3 + 7) / 8;
    byteAt(end) &= static_cast<unsigned char>((1u << (end % 8)) - 1);
    for (uint64_t i = end / 8 + 1; i < newLen; i++) d[i] = 0;
    std::memcpy(d + newLen, "\x00\x00\xff\xff", 4);
    len = newLen + 4;
    return {};
  }

  libdeflate_compressor* c_;
  z_stream zs_{};
  bool inflateOk_ = false;
  Bytef scratch_[64 * 1024];
};

class StringByteSink : public ByteSink {
public:
  explicit StringByteSink(std::string& s) : s_(s) {}
  base::Result<void> write(std::string_view data) override {
    s_.append(data);
    return {};
  }

private:
  std::string& s_;
};

}  // namespace parallel_gzip_parts

namespace pgp = parallel_gzip_parts;

struct ParallelGzipWriter::Impl {
  std::unique_ptr<pgp::StringByteSink> ownedSink;
  ByteSink& out;
  Options opts;
  std::mutex mu;
  std::condition_variable workCv, roomCv;
  std::deque<pgp::Job*> todo;                    // waiting for a worker
  std::deque<std::unique_ptr<pgp::Job>> window;  // submitted and not yet written, in stream order
  std::vector<std::unique_ptr<pgp::Job>> spare;
  std::vector<std::thread> workers;  // started as blocks wait for them, up to maxWorkers
  size_t maxWorkers = 1;
  int idleWorkers = 0;
  bool stopping = false;
  bool draining = false;  // a thread is writing the head of the window
  size_t maxWindow = 0;
  std::optional<base::Error> err;  // the first failure of a block or of the output

  // Touched by the draining thread only, or by finish() once nothing is in flight.
  uint32_t crc = 0;
  bool headerWritten = false;
  std::atomic<uint64_t> outBytes{0}, outCovers{0};

  // The producer's own.
  std::unique_ptr<pgp::Job> cur;
  uint64_t total = 0;
  size_t submitted = 0;
  bool finished = false;

  Impl(ByteSink& o, Options op) : out(o), opts(std::move(op)) {}
  Impl(std::unique_ptr<pgp::StringByteSink> owned, Options op) : ownedSink(std::move(owned)), out(*ownedSink), opts(std::move(op)) {}

  void work() {
    pgp::Compressor comp(opts.level);
    std::unique_lock lock(mu);
    for (;;) {
      if (!stopping && todo.empty()) {
        idleWorkers++;
        workCv.wait(lock, [&] { return stopping || !todo.empty(); });
        idleWorkers--;
      }
      if (stopping) return;
      pgp::Job* job = todo.front();
      todo.pop_front();
      lock.unlock();
      auto r = comp.run(*job);
      lock.lock();
      if (!r) job->err = r.error();
      job->done = true;
      drain(lock);
    }
  }

  // With mu held: writes out the finished blocks at the head of the stream, in
  // order, unless another thread already does. That thread re-checks the head
  // after each block, so a block finished meanwhile is not left behind.
  void drain(std::unique_lock<std::mutex>& lock) {
    if (draining) return;
    draining = true;
    while (!window.empty() && window.front()->done) {
      pgp::Job& j = *window.front();
      bool skip = stopping || err.has_value();
      lock.unlock();
      auto r = skip ? base::Result<void>{} : emit(j);
      lock.lock();
      if (!r && !err) err = r.error();
      spare.push_back(std::move(window.front()));
      window.pop_front();
      roomCv.notify_all();
    }
    draining = false;
  }

  base::Result<void> writeOut(std::string_view data) {
    TESS_TRY_VOID(out.write(data));
    outBytes += data.size();
    return {};
  }

  base::Result<void> emit(pgp::Job& j) {
    if (j.err) return base::fail(*j.err);
    if (!headerWritten) {
      // MTIME 0, XFL 2 (maximum compression), OS 255 (unknown).
      TESS_TRY_VOID(writeOut(std::string_view("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10)));
      headerWritten = true;
    }
    if (opts.inOrder) opts.inOrder(j.in);
    TESS_TRY_VOID(writeOut(std::string_view(j.out.get(), j.outLen)));
    crc = static_cast<uint32_t>(crc32_combine(crc, j.crc, static_cast<z_off_t>(j.in.size())));
    outCovers += j.in.size();
    return {};
  }

  std::unique_ptr<pgp::Job> newJob() {
    std::unique_ptr<pgp::Job> j;
    {
      std::lock_guard lock(mu);
      if (!spare.empty()) {
        j = std::move(spare.back());
        spare.pop_back();
      }
    }
    if (!j) {
      j = std::make_unique<pgp::Job>();
      j->in.reserve(opts.blockSize);
    }
    j->in.clear();
    j->done = j->last = false;
    j->err.reset();
    return j;
  }

  base::Result<void> submit(bool last) {
    cur->last = last;
    submitted++;
    {
      std::unique_lock lock(mu);
      roomCv.wait(lock, [&] { return window.size() < maxWindow || err; });
      if (err) return base::fail(*err);
      todo.push_back(cur.get());
      window.push_back(std::move(cur));
      // A new worker only when none is free for this block.
      if (idleWorkers < static_cast<int>(todo.size()) && workers.size() < maxWorkers)
        workers.emplace_back([this] { work(); });
    }
    workCv.notify_one();
    return {};
  }

  base::Result<void> waitAllWritten() {
    std::unique_lock lock(mu);
    roomCv.wait(lock, [&] { return window.empty(); });
    if (err) return base::fail(*err);
    return {};
  }
};

ParallelGzipWriter::ParallelGzipWriter(ByteSink& out) : ParallelGzipWriter(out, Options{}) {}

ParallelGzipWriter::ParallelGzipWriter(ByteSink& out, Options opts)
    : impl_(std::make_unique<Impl>(out, std::move(opts))) {
  start();
}

ParallelGzipWriter::ParallelGzipWriter(std::string& out) : ParallelGzipWriter(out, Options{}) {}

ParallelGzipWriter::ParallelGzipWriter(std::string& out, Options opts)
    : impl_(std::make_unique<Impl>(std::make_unique<pgp::StringByteSink>(out), std::move(opts))) {
  start();
}

void ParallelGzipWriter::start() {
  Impl& m = *impl_;
  int n = m.opts.threads > 0 ? m.opts.threads : os::usableCpuCount();
  if (m.opts.blockSize < 64 * 1024) m.opts.blockSize = 64 * 1024;
  m.maxWindow = m.opts.window;
  if (m.maxWindow == 0) {
    // A block in flight holds its input and at most about as much output.
    size_t byBytes = defaultWindowBytes / (2 * m.opts.blockSize);
    m.maxWindow = std::min(3 * static_cast<size_t>(n), byBytes);
  }
  m.maxWindow = std::max<size_t>(m.maxWindow, 2);
  m.maxWorkers = static_cast<size_t>(n);
  m.cur = m.newJob();
}

ParallelGzipWriter::~ParallelGzipWriter() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->workCv.notify_all();
  for (auto& t : impl_->workers) t.join();
}

base::Result<void> ParallelGzipWriter::write(std::string_view data) {
  Impl& m = *impl_;
  if (m.finished) return base::failf("gzip: write after finish");
  while (!data.empty()) {
    size_t room = m.opts.blockSize - m.cur->in.size();
    size_t n = std::min(room, data.size());
    m.cur->in.append(data.data(), n);
    data.remove_prefix(n);
    m.total += n;
    if (m.cur->in.size() == m.opts.blockSize) {
      TESS_TRY_VOID(m.submit(false));
      m.cur = m.newJob();
    }
  }
  return {};
}

base::Result<void> ParallelGzipWriter::finish() {
  Impl& m = *impl_;
  if (m.finished) return base::failf("gzip: finish called twice");
  m.finished = true;
  bool endsOpen = m.cur->in.empty() && m.submitted > 0;
  if (!endsOpen) TESS_TRY_VOID(m.submit(true));
  TESS_TRY_VOID(m.waitAllWritten());
  // Every block written so far is open-ended: close the stream with an empty final block.
  if (endsOpen) TESS_TRY_VOID(m.writeOut(std::string_view("\x03\x00", 2)));
  char trailer[8];
  for (int i = 0; i < 4; i++) {
    trailer[i] = static_cast<char>(m.crc >> (8 * i));
    trailer[4 + i] = static_cast<char>(static_cast<uint32_t>(m.total) >> (8 * i));
  }
  return m.writeOut(std::string_view(trailer, 8));
}

uint64_t ParallelGzipWriter::inputSize() const { return impl_->total; }
uint64_t ParallelGzipWriter::outputSize() const { return impl_->outBytes; }
uint64_t ParallelGzipWriter::outputCovers() const { return impl_->outCovers; }

}  // namespace tess::archive
