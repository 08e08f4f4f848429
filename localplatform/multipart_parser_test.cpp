/*
 * Feeds fixed bodies to MultipartParser through an Events sink that records each event as a
 * string, then compares the records or the error text. One body is cut into pieces of several
 * sizes to show that piece boundaries never change the parts. Another grows a header block around
 * the 16 KiB limit. Malformed bodies and a refusing sink check the error messages and that a
 * failure sticks.
 */
#include "localplatform/multipart_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tess::localplatform {
namespace {

// begin pushes a header line and then an empty entry that data appends to. Consecutive data calls
// therefore merge into one entry, however the bytes were split.
struct Events : MultipartParser::Sink {
  std::vector<std::string> log;
  base::Result<void> begin(const PartHeader& h) override {
    log.push_back("begin " + h.name + " " + h.filename + " " + h.contentType);
    log.push_back("");
    return {};
  }
  base::Result<void> data(std::string_view b) override {
    log.back().append(b);
    return {};
  }
  base::Result<void> end() override {
    log.push_back("end");
    return {};
  }
};

// Three parts follow. The second has an escaped quote in its name and content that starts like the
// delimiter. The third is empty, and an epilogue follows the close.
const std::string kBody =
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"manifest\"; filename=\"manifest.json\"\r\n"
    "Content-Type: application/json\r\n\r\n"
    "{\"a\":1}"
    "\r\n--XyZ\r\n"
    "Content-Disposition: form-data; name=\"secret:a\\\"b\"; filename=\"x\"\r\n\r\n"
    "line\r\n--XyY\r\n--Xy"  // look-alikes of the delimiter inside the content
    "\r\n--XyZ\r\n"
    "Content-Disposition: form-data; name=\"empty\"\r\n\r\n"
    "\r\n--XyZ--\r\n"
    "epilogue";

// begin entries join name, filename and content type with spaces, so empty fields leave trailing
// spaces, as in "begin empty  ".
const std::vector<std::string> kWant = {
    "begin manifest manifest.json application/json",
    "{\"a\":1}",
    "end",
    "begin secret:a\"b x ",
    "line\r\n--XyY\r\n--Xy",
    "end",
    "begin empty  ",
    "",
    "end",
};

TEST(MultipartParser, GivesTheSamePartsWhateverSizeThePiecesHave) {
  // Pieces of 1, 2, 3 and 7 bytes are no longer than the 7-byte delimiter "\r\n--XyZ", so every
  // delimiter straddles pieces.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{16}, kBody.size()}) {
    Events ev;
    MultipartParser p("XyZ", ev);
    for (size_t off = 0; off < kBody.size(); off += piece) ASSERT_TRUE(p.feed(std::string_view(kBody).substr(off, piece)));
    ASSERT_TRUE(p.finish()) << piece;
    EXPECT_EQ(ev.log, kWant) << "pieces of " << piece;
  }
}

// A header block past the limit was refused when it came in pieces but taken when
// it came in one; the verdict now depends on the block alone.
TEST(MultipartParser, HeaderLimitHoldsWhateverSizeThePiecesHave) {
  // Pads the X-Pad value so that the header block is exactly blockSize bytes before its blank
  // line.
  auto body = [](size_t blockSize) {
    std::string head = "Content-Disposition: form-data; name=\"a\"\r\nX-Pad: ";
    head.append(blockSize - head.size(), 'p');
    return "--B\r\n" + head + "\r\n\r\ndata\r\n--B--";
  };
  for (size_t piece : {size_t{1}, size_t{5}, size_t{13}, size_t{1} << 20}) {
    // 16384 sits at the limit and must pass; 16385 and 20000 must fail.
    for (size_t blockSize : {size_t{16 * 1024}, size_t{16 * 1024 + 1}, size_t{20000}}) {
      std::string b = body(blockSize);
      Events ev;
      MultipartParser p("B", ev);
      base::Result<void> r;
      // Feeding stops at the first error, and finish runs only if every feed succeeded.
      for (size_t off = 0; r && off < b.size(); off += piece) r = p.feed(std::string_view(b).substr(off, piece));
      if (r) r = p.finish();
      if (blockSize <= 16 * 1024) {
        EXPECT_TRUE(r) << blockSize << " in pieces of " << piece << ": " << r.error().text();
      } else {
        ASSERT_FALSE(r) << blockSize << " in pieces of " << piece;
        EXPECT_EQ(r.error().text(), "malformed multipart body: part headers too long");
      }
    }
  }
}

TEST(MultipartParser, RefusesMalformedBodies) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\ndata", "multipart body ended before its closing boundary"},
      {"--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--", "malformed multipart body: part without Content-Disposition"},
      {"--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--XyZ--", "malformed multipart body: part is not form-data"},
      {"--XyZgarbage", "malformed multipart body: no line break after a boundary"},
      {"no boundary at all", "multipart body ended before its closing boundary"},
  };
  for (auto& c : cases) {
    Events ev;
    MultipartParser p("XyZ", ev);
    auto r = p.feed(c.body);
    if (r) r = p.finish();
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(MultipartParser, StopsAtTheFirstSinkError) {
  struct Refusing : Events {
    base::Result<void> begin(const PartHeader& h) override {
      if (h.name == "bad") return base::failf("unexpected part");
      return Events::begin(h);
    }
  } ev;
  MultipartParser p("B", ev);
  auto r = p.feed("--B\r\nContent-Disposition: form-data; name=\"bad\"\r\n\r\nx\r\n--B--\r\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unexpected part");
  // After a sink error, every later call keeps failing.
  EXPECT_FALSE(p.feed("more"));
  EXPECT_FALSE(p.finish());
}

TEST(MultipartBoundary, ReadsTheBoundaryOfFormData) {
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=abc123").value_or("-"), "abc123");
  // The media type matches in any case, and the quoted boundary keeps its space.
  EXPECT_EQ(multipartBoundary("Multipart/Form-Data; charset=utf-8; boundary=\"a b\"").value_or("-"), "a b");
  EXPECT_FALSE(multipartBoundary("application/json"));
  EXPECT_FALSE(multipartBoundary("multipart/form-data"));
}

}  // namespace
}  // namespace tess::localplatform
