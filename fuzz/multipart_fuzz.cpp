// The local platform's multipart/form-data parser. The input's first line is the
// Content-Type; the rest is the body. The body is parsed whole and again in pieces
// whose sizes come from the input: both must give the same parts, the same data and
// the same verdict.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "localplatform/multipart_parser.h"

namespace {

using tess::localplatform::MultipartParser;
using tess::localplatform::PartHeader;

struct Events : MultipartParser::Sink {
  std::vector<std::string> log;
  tess::base::Result<void> begin(const PartHeader& h) override {
    log.push_back("begin " + h.name + "\n" + h.filename + "\n" + h.contentType);
    log.emplace_back();
    return {};
  }
  tess::base::Result<void> data(std::string_view b) override {
    if (log.empty()) std::abort();  // data before any part
    log.back().append(b);
    return {};
  }
  tess::base::Result<void> end() override {
    log.push_back("end");
    return {};
  }
};

struct Outcome {
  std::vector<std::string> log;
  std::string error;
};

Outcome parse(const std::string& boundary, std::string_view body, size_t piece) {
  Events ev;
  MultipartParser p(boundary, ev);
  tess::base::Result<void> r;
  for (size_t off = 0; r && off < body.size(); off += piece) r = p.feed(body.substr(off, piece));
  if (r) r = p.finish();
  return {ev.log, r ? "" : r.error().text()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  if (eol == std::string_view::npos) return 0;
  auto boundary = tess::localplatform::multipartBoundary(input.substr(0, eol));
  if (!boundary) return 0;
  std::string_view body = input.substr(eol + 1);
  Outcome whole = parse(*boundary, body, body.size() + 1);
  size_t piece = 1 + (size % 13);
  Outcome pieces = parse(*boundary, body, piece);
  if (whole.log != pieces.log || whole.error != pieces.error) std::abort();
  return 0;
}
