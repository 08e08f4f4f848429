// One pass over the text with a cursor and a line number: an entry is read from its
// first line and may run on over further lines only inside quotes, so a message
// names the line the entry starts on, or for text after a closing quote, that
// quote's line.
#include "compose/dotenv.h"

#include <map>

#include "base/text_format.h"

namespace tess::compose {

namespace {

// Values may refer to earlier ones, so each line can multiply the length of what
// came before: the values together may exceed the file's own size by this much.
constexpr size_t maxSubstitutedBytes = size_t{16} << 20;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Blanks and a CR only (not base::trimSpace): a form feed or vertical tab stays in a value.
std::string_view trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

bool isCommentOrEmpty(std::string_view s) {
  s = trim(s);
  return s.empty() || s.starts_with('#');
}

// [A-Za-z_][A-Za-z0-9_.-]*, in ASCII whatever the locale.
bool isVariableName(std::string_view s) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.empty() || !letter(s[0])) return false;
  for (char c : s.substr(1))
    if (!letter(c) && !digit(c) && c != '.' && c != '-') return false;
  return true;
}

// The character a backslash escape inside quotes of kind `q` stands for; none when
// the backslash is taken literally. An escaped dollar stays doubled so that
// substitution leaves one literal dollar.
std::optional<std::string_view> escaped(char q, char c) {
  if (q == '\'') return c == '\'' ? std::optional<std::string_view>("'") : std::nullopt;
  switch (c) {
    case 'n': return "\n";
    case 'r': return "\r";
    case 't': return "\t";
    case '\\': return "\\";
    case '"': return "\"";
    case '$': return "$$";
    default: return std::nullopt;
  }
}

// An unquoted value ends at a # that starts the value or follows a blank.
std::string_view withoutComment(std::string_view s) {
  for (size_t k = 0; k < s.size(); ++k)
    if (s[k] == '#' && (k == 0 || isBlank(s[k - 1]))) return s.substr(0, k);
  return s;
}

class Reader {
public:
  Reader(std::string_view text, const std::string& name, const Lookup& lookup, bool raw)
      : text_(text), name_(name), lookup_(lookup), raw_(raw), budget_(text.size() + maxSubstitutedBytes) {
    // The process environment comes first, as Compose reads env files: a variable
    // set there wins over an earlier line of the file.
    in_.lookup = [this](std::string_view k) -> std::optional<std::string> {
      if (auto v = lookup_ ? lookup_(k) : std::nullopt) return v;
      if (auto it = seen_.find(k); it != seen_.end()) return it->second;
      return std::nullopt;
    };
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  base::Result<std::vector<DotenvEntry>> read() {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // a byte-order mark some editors write
    while (pos_ < text_.size()) {
      if (isCommentOrEmpty(restOfLine())) {
        nextLine();
        continue;
      }
      TESS_TRY_VOID(readEntry());
    }
    return std::move(out_);
  }

private:
  std::string_view text_;
  const std::string& name_;
  const Lookup& lookup_;
  bool raw_;
  size_t pos_ = 0;
  int line_ = 1;
  std::vector<DotenvEntry> out_;
  std::map<std::string, std::string, std::less<>> seen_;
  Interpolator in_;
  const size_t budget_;
  size_t used_ = 0;

  std::string where(int line) const { return fmt::format("{}:{}", name_, line); }
  // `shown` is the message; `safe`, when the message quotes the file, the reason
  // that does not (the two are the same otherwise).
  base::Error malformed(int line, const std::string& shown, std::string safe = {}) const {
    if (safe.empty()) safe = shown;
    return base::Error::withPayload(DotenvError{line, std::move(safe)}, fmt::format("{}: {}", where(line), shown));
  }

  std::string_view restOfLine() const {
    size_t e = text_.find('\n', pos_);
    return text_.substr(pos_, e == std::string_view::npos ? std::string_view::npos : e - pos_);
  }
  void nextLine() {
    size_t e = text_.find('\n', pos_);
    pos_ = e == std::string_view::npos ? text_.size() : e + 1;
    ++line_;
  }
  void skipBlanks() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
  }
  bool skip(std::string_view s) {
    if (!text_.substr(pos_).starts_with(s)) return false;
    pos_ += s.size();
    return true;
  }
  std::string_view takeKey() {
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '=' && text_[pos_] != ':' && text_[pos_] != '\n' &&
           !isBlank(text_[pos_]) && text_[pos_] != '\r')
      ++pos_;
    return text_.substr(start, pos_ - start);
  }

  base::Result<void> readEntry() {
    int startLine = line_;
    skipBlanks();
    if (skip("export ")) skipBlanks();
    std::string key(takeKey());
    if (!isVariableName(key))
      return base::fail(malformed(startLine, fmt::format("{} is not a variable name: write KEY=VALUE", base::quote(key)),
                                  "the line does not start with a variable name: write KEY=VALUE"));
    skipBlanks();
    // KEY=VALUE, or KEY: VALUE as YAML writes it.
    if (!skip("=") && !skip(":")) return readBareKey(std::move(key), startLine);
    skipBlanks();
    std::string value;
    if (raw_) {
      value = trim(restOfLine());
      nextLine();
    } else if (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '"')) {
      value = TESS_TRY(readQuoted(key, startLine));
    } else {
      value = TESS_TRY(substitute(trim(withoutComment(restOfLine())), startLine));
      nextLine();
    }
    used_ += value.size();
    seen_[key] = value;
    out_.push_back({std::move(key), std::move(value)});
    return {};
  }

  // A KEY alone takes its value from the lookup.
  base::Result<void> readBareKey(std::string key, int startLine) {
    if (!isCommentOrEmpty(restOfLine()))
      return base::fail(malformed(startLine,
                                  fmt::format("{} is followed by text instead of =: write KEY=VALUE", base::quote(key)),
                                  "a name is followed by text instead of =: write KEY=VALUE"));
    if (isReservedVariable(key)) {
      std::string why = reservedVariableError(key).text();
      return base::fail(malformed(startLine, why, why));
    }
    nextLine();
    auto v = lookup_ ? lookup_(key) : std::nullopt;
    if (v) seen_[key] = *v;
    out_.push_back({std::move(key), std::move(v)});
    return {};
  }

  base::Result<std::string> readQuoted(const std::string& key, int startLine) {
    char q = text_[pos_++];
    std::string value;
    for (;;) {
      if (pos_ >= text_.size())
        return base::fail(malformed(startLine, fmt::format("the value of {} has no closing {} quote", key,
                                                           q == '"' ? "double" : "single")));
      char c = text_[pos_];
      if (c == q) break;
      if (c == '\\' && pos_ + 1 < text_.size()) {
        if (auto e = escaped(q, text_[pos_ + 1])) {
          value += *e;
          pos_ += 2;
          continue;
        }
      }
      if (c == '\n') ++line_;
      value += c;
      ++pos_;
    }
    ++pos_;  // the closing quote
    if (!isCommentOrEmpty(restOfLine()))
      return base::fail(
          malformed(line_, fmt::format("unexpected text after the quoted value of {}: put a comment after a #", key)));
    if (q == '"') value = TESS_TRY(substitute(value, startLine));
    nextLine();
    return value;
  }

  base::Result<std::string> substitute(std::string_view value, int line) {
    in_.maxBytes = used_ < budget_ ? budget_ - used_ : 1;
    auto r = in_.expand(value);
    if (!r && r.error().find<ValueTooLong>())
      return base::fail(malformed(line, fmt::format("substitution makes the values longer than {} MiB: do variables "
                                                    "refer to one another over and over?",
                                                    budget_ >> 20)));
    if (!r && r.error().find<ReservedVariable>()) return base::fail(malformed(line, r.error().text()));
    if (!r) return base::fail(malformed(line, r.error().text(), "a ${...} substitution in the value fails"));
    return r;
  }
};

}  // namespace

base::Result<std::vector<DotenvEntry>> parseDotenv(std::string_view text, const std::string& name,
                                                   const Lookup& lookup, bool raw) {
  return Reader(text, name, lookup, raw).read();
}

}  // namespace tess::compose
