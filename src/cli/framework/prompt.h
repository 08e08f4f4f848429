// Questions to the user that also work without one: answers are read line by line
// from standard input (so a script can pipe them), --yes answers confirmations, and
// an empty or closed input gives errNoAnswer, which commands turn into advice. The
// questions are asked on the environment's standard output and read through the
// reader its prompts share.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/iostreams.h"

namespace tess::cli {

class Environment;

// "no answer available (stdin is empty or closed)"
extern const base::Error errNoAnswer;
// The end of input, for readers that hand it back unchanged.
extern const base::Error errEndOfInput;  // "EOF"

// A 4096-byte buffered reader over a command's standard input. On a real descriptor
// it waits for input and for the end of the context together, so Ctrl-C ends a
// prompt at once.
class AnswerReader {
public:
  explicit AnswerReader(const base::IOStreams& io);

  // One line with its line feed, or the text before the end of input; errEndOfInput
  // when the input ended with nothing read; the context's cause when it ended.
  base::Result<std::string> readRawLine(const base::Context& ctx);
  int fd() const { return fd_; }
  bool buffered() const { return pos_ < buf_.size(); }

private:
  // Reads more input into the buffer: false at end of input.
  base::Result<bool> fill(const base::Context& ctx);

  std::istream* in_;
  int fd_;
  std::string buf_;
  size_t pos_ = 0;
};

// One line, trimmed; errNoAnswer when the input ended with nothing read.
base::Result<std::string> readLineFrom(const base::Context& ctx, AnswerReader& in);
base::Result<std::string> readLine(const base::Context& ctx, Environment& env);

// "question [Y/n] "; --yes answers yes without asking. Empty, y and yes are yes.
base::Result<bool> confirm(const base::Context& ctx, Environment& env, std::string_view question);
// "question [y/N] ", for what is not undone by asking again: only y and yes are yes.
base::Result<bool> confirmDefaultNo(const base::Context& ctx, Environment& env, std::string_view question);
// A numbered menu; one option is taken without asking, --yes cannot choose.
base::Result<std::string> choose(const base::Context& ctx, Environment& env, std::string_view question,
                                 const std::vector<std::string>& options);

// err with " — hint" attached when it is the no-answer error; else err unchanged.
base::Error noAnswer(const base::Error& err, std::string_view hint);

// A line typed without echo when the input is a terminal (the text, no line feed);
// otherwise one line as read, line feed included. The terminal's mode is put back on
// every way out, Ctrl-C included.
base::Result<std::string> readSecret(const base::Context& ctx, AnswerReader& in, bool isTerminal);

// Opens the URL through the environment's hook when enabled; a failure is one line
// on its standard output, never an error.
void openIfEnabled(const Environment& env, bool enabled, const std::string& url);

}  // namespace tess::cli
