/*
 * Reads answers from standard input through a buffer that a command's prompts share, and asks
 * yes/no, menu and secret questions on standard output. fill takes more bytes, waiting on the
 * descriptor and the context together when there is a descriptor. readRawLine cuts lines out of
 * the buffer, and readLineFrom trims them and turns end of input into errNoAnswer. Bytes read past
 * one answer stay in the buffer for the next prompt.
 */
#include "cli/framework/prompt.h"


#include <cctype>
#include <cerrno>
#include <charconv>

#include "base/ascii_case.h"
#include "base/os_error.h"
#include "base/text_format.h"
#include "base/trim_space.h"
#include "cli/framework/command.h"
#include "cli/framework/environment.h"
#include "cli/framework/terminal_hooks.h"
#include "os/terminal.h"
#include "os/wait.h"
#include "ui/safe_text.h"
#include "os/file_io.h"

namespace tess::cli {

const base::Error errNoAnswer("no answer available (stdin is empty or closed)");
const base::Error errEndOfInput("EOF");

namespace {

constexpr size_t kBufferSize = 4096;

// Returns the context's cause, else its error, else errCanceled; a context cancelled with
// "interrupted" yields that error.
base::Error endedBy(const base::Context& ctx) {
  return ctx.cause().value_or(ctx.err().value_or(base::errCanceled));
}

}  // namespace

AnswerReader::AnswerReader(const base::IOStreams& io) : in_(io.in), fd_(io.inFd) {}

base::Result<bool> AnswerReader::fill(const base::Context& ctx) {
  // Consumed bytes are dropped before more are read, so pos_ returns to 0; readRawLine relies on
  // this when it resumes its scan.
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[kBufferSize];
  if (fd_ >= 0) {
    for (;;) {
      if (TESS_TRY(os::waitReadable(fd_, ctx)) != os::Readiness::readable) return base::fail(endedBy(ctx));
      auto n = os::readSome(fd_, chunk, sizeof chunk);
      // EAGAIN goes back to waiting instead of failing.
      if (!n && n.error() == EAGAIN) continue;
      if (!n) return base::failf("read standard input: {}", base::errnoText(n.error()));
      if (*n == 0) return false;
      buf_.append(chunk, *n);
      return true;
    }
  }
  if (!in_) return false;
  // Without a descriptor the stream buffer is read directly, and this read does not watch the
  // context.
  std::streamsize n = in_->rdbuf()->sgetn(chunk, sizeof chunk);
  if (n <= 0) return false;
  buf_.append(chunk, size_t(n));
  return true;
}

base::Result<std::string> AnswerReader::readRawLine(const base::Context& ctx) {
  size_t scanned = pos_;
  for (;;) {
    if (auto nl = buf_.find('\n', scanned); nl != std::string::npos) {
      std::string line = buf_.substr(pos_, nl + 1 - pos_);
      pos_ = nl + 1;
      return line;
    }
    size_t have = buf_.size() - pos_;
    // A line already in the buffer is returned even when the context is done; only a wait for more
    // input is refused.
    if (ctx.done()) return base::fail(endedBy(ctx));
    if (!TESS_TRY(fill(ctx))) {
      // Nothing left gives errEndOfInput, while a last line without a line feed is returned as it
      // is.
      if (have == 0 && pos_ >= buf_.size()) return base::fail(errEndOfInput);
      std::string rest = buf_.substr(pos_);
      pos_ = buf_.size();
      return rest;
    }
    // fill moved the unread bytes to the start, so the have bytes already searched are skipped:
    // with 2 bytes left, the search resumes at index 2.
    scanned = pos_ + have;
  }
}

base::Result<std::string> readLineFrom(const base::Context& ctx, AnswerReader& in) {
  auto line = in.readRawLine(ctx);
  if (!line) {
    // Only end of input becomes errNoAnswer; a context's cause or a read error passes through
    // unchanged.
    if (line.error().is(errEndOfInput)) return base::fail(errNoAnswer);
    return base::fail(line.error());
  }
  return std::string(base::trimSpace(*line));
}

base::Result<std::string> readLine(const base::Context& ctx, Environment& env) {
  return readLineFrom(ctx, env.answerReader());
}

namespace {

// A terminal echoes the Enter that ends an answer; piped input does not, and input
// that ended gives no answer at all: either way the prompt's line is ended here, so
// neither the next output nor an error runs into it.
base::Result<std::string> answerOnQuestionLine(const base::Context& ctx, Environment& env) {
  auto answer = readLine(ctx, env);
  if (!answer || !env.io.inTerminal) *env.io.out << "\n" << std::flush;
  return answer;
}

}  // namespace

base::Result<bool> confirm(const base::Context& ctx, Environment& env, std::string_view question) {
  // With --yes nothing is printed or read, so the input stays for later prompts.
  if (env.options.yes) return true;
  auto& out = *env.io.out;
  out << ui::safeText(question) << " [Y/n] " << std::flush;
  std::string answer = base::lower(TESS_TRY(answerOnQuestionLine(ctx, env)));
  return answer.empty() || answer == "y" || answer == "yes";
}

base::Result<bool> confirmDefaultNo(const base::Context& ctx, Environment& env, std::string_view question) {
  if (env.options.yes) return true;
  *env.io.out << ui::safeText(question) << " [y/N] " << std::flush;
  std::string answer = base::lower(TESS_TRY(answerOnQuestionLine(ctx, env)));
  return answer == "y" || answer == "yes";
}

base::Result<std::string> choose(const base::Context& ctx, Environment& env, std::string_view question,
                                 const std::vector<std::string>& options) {
  // A single option is returned before --yes is checked, and without any output.
  if (options.size() == 1) return options.front();
  if (env.options.yes) return base::fail(errNoAnswer);
  auto& out = *env.io.out;
  out << ui::safeText(question) << "\n";
  for (size_t i = 0; i < options.size(); ++i) out << "  " << i + 1 << ") " << ui::safeText(options[i]) << "\n";
  out << "Choose 1-" << options.size() << ": " << std::flush;
  std::string answer = TESS_TRY(answerOnQuestionLine(ctx, env));
  size_t n = 0;
  // The whole trimmed answer must be a number from 1 to the count. With three options, "2x", "",
  // "0" and "4" all fail, and "-1" does not parse into the unsigned n.
  auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), n);
  if (ec == std::errc() && end == answer.data() + answer.size() && n >= 1 && n <= options.size())
    return options[n - 1];
  return base::failf("{} is not one of 1-{}", base::quote(answer), options.size());
}

base::Error noAnswer(const base::Error& err, std::string_view hint) {
  if (!err.is(errNoAnswer)) return err;
  // withCause keeps err as the cause, so the result still is(errNoAnswer).
  return base::Error::withCause(fmt::format("{} \u2014 {}", err.text(), hint), err);
}

base::Result<std::string> readSecret(const base::Context& ctx, AnswerReader& in, bool isTerminal) {
  if (!isTerminal || in.fd() < 0 || in.buffered()) {
    // Through the shared reader, so nothing read past the secret's line is lost to
    // a later prompt.
    return in.readRawLine(ctx);
  }
  // If the mode change fails, the line is still read, with echo on.
  auto restore = os::changeTerminalMode(in.fd(), os::TerminalMode::noEcho);
  auto line = in.readRawLine(ctx);
  // The mode is put back after the read whatever its outcome, a cancelled context included.
  if (restore) (*restore)();
  if (!line) return base::fail(line.error());
  std::string text = std::move(*line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void openIfEnabled(const Environment& env, bool enabled, const std::string& url) {
  if (!enabled || url.empty()) return;
  if (auto r = env.terminal.openURL(url); !r)
    *env.io.out << "(couldn't open a browser: " << ui::safeText(r.error().text()) << ")\n" << std::flush;
}

}  // namespace tess::cli
