/*
 * Streams a multipart/form-data body through a small state machine. feed appends each piece to
 * buf_ and calls step until no state makes progress, then drops the consumed prefix. step moves
 * from Preamble to AfterDelimiter, Headers, Body and finally Done, searching from pos_ for the
 * delimiter "\r\n--boundary". Body bytes reach the sink's data as soon as they can no longer be
 * the start of a delimiter. beginPart parses one header block before the sink's begin, and end
 * fires when the next delimiter is found. The first error is kept in failed_ and returned by every
 * later feed or finish.
 */
#include "localplatform/multipart_parser.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/ascii_case.h"

namespace tess::localplatform {

namespace {

// Cap in bytes on one part's header block, not counting the blank line that ends it: 16384 passes,
// 16385 fails.
constexpr size_t kMaxHeaderBlock = 16 * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "form-data; name=\"x\"; filename=\"y\"" -> the value before the first ";" and the
// parameters, names in lower case, quoted values unescaped.
std::pair<std::string, std::vector<std::pair<std::string, std::string>>> splitParams(std::string_view v) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t semi = v.find(';');
  std::string head = base::lower(trim(v.substr(0, semi)));
  // Parameters start after the first ';'. With no ';' at all, i starts at the end and the loop
  // does not run.
  size_t i = semi == std::string_view::npos ? v.size() : semi + 1;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == ';')) ++i;
    size_t eq = v.find('=', i);
    // A parameter without '=' ends the scan; those already read are kept.
    if (eq == std::string_view::npos) break;
    std::string key = base::lower(trim(v.substr(i, eq - i)));
    i = eq + 1;
    std::string value;
    if (i < v.size() && v[i] == '"') {
      for (++i; i < v.size() && v[i] != '"'; ++i) {
        // A backslash takes the next character as it is, so name="a\"b" gives a"b.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        value += v[i];
      }
      // An unterminated quote runs to the end of v; i then passes v.size() and the loop ends.
      ++i;  // closing quote
    } else {
      size_t end = v.find(';', i);
      // Unquoted values run to the next ';' and are trimmed of spaces and tabs.
      value = std::string(trim(v.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
      i = end == std::string_view::npos ? v.size() : end;
    }
    params.emplace_back(std::move(key), std::move(value));
  }
  return {head, params};
}

}  // namespace

// The delimiter carries the CRLF before "--boundary", so that line break counts as part of the
// delimiter and never as part content.
MultipartParser::MultipartParser(std::string boundary, Sink& sink)
    : delimiter_("\r\n--" + boundary), sink_(sink), buf_("\r\n") {}
// The buffer starts with a line break so that the first delimiter, which has none in
// front of it, is found like every later one.

base::Result<void> MultipartParser::feed(std::string_view bytes) {
  if (failed_) return base::fail(*failed_);
  // Once the closing delimiter is seen, every later piece is dropped without being parsed.
  if (state_ == State::Done) return {};  // the epilogue is ignored
  buf_.append(bytes);
  // Each step moves at most one state forward, so the loop runs until a step reports no progress.
  for (bool progressed = true; progressed;) {
    progressed = false;
    if (auto r = step(progressed); !r) {
      failed_ = r.error();
      return r;
    }
  }
  // Dropping the consumed prefix keeps buf_ down to one header block or one delimiter-length tail.
  buf_.erase(0, pos_);
  pos_ = 0;
  return {};
}

base::Result<void> MultipartParser::finish() {
  if (failed_) return base::fail(*failed_);
  if (state_ != State::Done) {
    failed_ = base::Error("multipart body ended before its closing boundary");
    return base::fail(*failed_);
  }
  return {};
}

base::Result<void> MultipartParser::step(bool& progressed) {
  std::string_view rest(buf_.data() + pos_, buf_.size() - pos_);
  switch (state_) {
    case State::Preamble:
    case State::Body: {
      size_t at = rest.find(delimiter_);
      if (at == std::string_view::npos) {
        // Keep a tail that could be the start of a delimiter split across pieces.
        size_t keep = std::min(rest.size(), delimiter_.size() - 1);
        size_t emit = rest.size() - keep;
        if (emit > 0 && state_ == State::Body) TESS_TRY_VOID(sink_.data(rest.substr(0, emit)));
        pos_ += emit;
        return {};
      }
      if (state_ == State::Body) {
        // The CRLF before the delimiter belongs to the delimiter, so the part's data ends just
        // before it.
        if (at > 0) TESS_TRY_VOID(sink_.data(rest.substr(0, at)));
        TESS_TRY_VOID(sink_.end());
      }
      pos_ += at + delimiter_.size();
      state_ = State::AfterDelimiter;
      progressed = true;
      return {};
    }
    case State::AfterDelimiter: {
      // Two bytes are needed to tell "--" (the close) from "\r\n" (another part).
      if (rest.size() < 2) return {};
      if (rest.starts_with("--")) {
        state_ = State::Done;
        // Whatever follows the closing "--" is epilogue and is discarded.
        pos_ = buf_.size();
        return {};
      }
      if (!rest.starts_with("\r\n")) return base::failf("malformed multipart body: no line break after a boundary");
      pos_ += 2;
      state_ = State::Headers;
      progressed = true;
      return {};
    }
    case State::Headers: {
      // A CRLF right away means an empty header block: end is 0, and only 2 bytes are skipped
      // below.
      size_t end = rest.starts_with("\r\n") ? 0 : rest.find("\r\n\r\n");
      // The same limit whether the block arrives whole or in pieces: while its end is
      // missing, a tail of three bytes may still be the start of the blank line.
      if (end == std::string_view::npos ? rest.size() > kMaxHeaderBlock + 3 : end > kMaxHeaderBlock)
        return base::failf("malformed multipart body: part headers too long");
      // The blank line has not arrived yet; wait for more bytes.
      if (end == std::string_view::npos) return {};
      TESS_TRY_VOID(beginPart(rest.substr(0, end)));
      // Skips the block and its "\r\n\r\n", or only "\r\n" when the block is empty.
      pos_ += end == 0 ? 2 : end + 4;
      state_ = State::Body;
      progressed = true;
      return {};
    }
    case State::Done:
      pos_ = buf_.size();
      return {};
  }
  return {};
}

base::Result<void> MultipartParser::beginPart(std::string_view block) {
  PartHeader h;
  bool disposition = false;
  // Lines are split on CRLF, and the last line may lack one.
  while (!block.empty()) {
    size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return base::failf("malformed multipart body: part header without a colon");
    std::string name = base::lower(trim(line.substr(0, colon)));
    std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-disposition") {
      auto [kind, params] = splitParams(value);
      // splitParams lower-cases the kind, so "Form-Data" passes too.
      if (kind != "form-data") return base::failf("malformed multipart body: part is not form-data");
      for (auto& [k, v] : params) {
        // If a name or filename parameter repeats, the later one wins, and so does a later
        // Content-Disposition header.
        if (k == "name") h.name = v;
        if (k == "filename") h.filename = v;
      }
      disposition = true;
    } else if (name == "content-type") {
      // Content-Type is kept trimmed but otherwise as sent; all other headers are ignored.
      h.contentType = std::string(value);
    }
  }
  if (!disposition) return base::failf("malformed multipart body: part without Content-Disposition");
  // begin is called only once the whole block is parsed and checked.
  return sink_.begin(h);
}

std::optional<std::string> multipartBoundary(std::string_view contentType) {
  auto [kind, params] = splitParams(contentType);
  if (kind != "multipart/form-data") return std::nullopt;
  // The boundary must be nonempty and at most 70 characters long, the limit of RFC 2046.
  for (auto& [k, v] : params)
    if (k == "boundary" && !v.empty() && v.size() <= 70) return v;
  return std::nullopt;
}

}  // namespace tess::localplatform
