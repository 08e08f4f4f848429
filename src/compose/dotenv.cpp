#include "compose/dotenv.h"

#include <map>
#include <regex>

#include "base/text_format.h"

namespace tess::compose {

namespace {

// Values may refer to earlier ones, so each line can multiply the length of what
// came before: the values together may exceed the file's own size by this much.
constexpr size_t maxSubstitutedBytes = size_t{16} << 20;

}  // namespace

base::Result<std::vector<DotenvEntry>> parseDotenv(std::string_view text, const std::string& name,
                                                   const Lookup& lookup, bool raw) {
  std::vector<DotenvEntry> out;
  std::map<std::string, std::string, std::less<>> seen;
  Interpolator in;
  in.lookup = [&](std::string_view k) -> std::optional<std::string> {
    if (auto it = seen.find(k); it != seen.end()) return it->second;
    return lookup ? lookup(k) : std::nullopt;
  };
  auto where = [&](int line) { return fmt::format("{}:{}", name, line); };
  const size_t budget = text.size() + maxSubstitutedBytes;
  size_t used = 0;
  auto substitute = [&](std::string_view value, int line) -> base::Result<std::string> {
    in.maxBytes = used < budget ? budget - used : 1;
    auto r = in.expand(value);
    if (!r && r.error().find<ValueTooLong>())
      return base::failf("{}: substitution makes the values longer than {} MiB: do variables refer to one "
                         "another over and over?",
                         where(line), budget >> 20);
    if (!r) return base::failf("{}: {}", where(line), r.error().text());
    return r;
  };
  static const std::regex keyRe(R"([A-Za-z_][A-Za-z0-9_.\-]*)");

  size_t i = 0;
  int line = 1;
  auto restOfLine = [&]() {
    size_t e = text.find('\n', i);
    return text.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i);
  };
  auto nextLine = [&]() {
    size_t e = text.find('\n', i);
    i = e == std::string_view::npos ? text.size() : e + 1;
    ++line;
  };
  auto trim = [](std::string_view s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string_view::npos) return std::string_view();
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
  };

  while (i < text.size()) {
    int startLine = line;
    std::string_view l = trim(restOfLine());
    if (l.empty() || l.starts_with("#")) {
      nextLine();
      continue;
    }
    // Move the cursor to the first non-blank character of the line.
    while (text[i] == ' ' || text[i] == '\t') ++i;
    if (text.substr(i).starts_with("export ")) {
      i += 7;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    }
    size_t keyEnd = i;
    while (keyEnd < text.size() && text[keyEnd] != '=' && text[keyEnd] != '\n' && text[keyEnd] != ' ' &&
           text[keyEnd] != '\t' && text[keyEnd] != '\r')
      ++keyEnd;
    std::string key(text.substr(i, keyEnd - i));
    if (!std::regex_match(key, keyRe))
      return base::failf("{}: {} is not a variable name: write KEY=VALUE", where(startLine), base::quote(key));
    i = keyEnd;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] != '=') {
      std::string_view after = trim(restOfLine());
      if (!after.empty() && !after.starts_with("#"))
        return base::failf("{}: {} is followed by text instead of =: write KEY=VALUE", where(startLine),
                           base::quote(key));
      nextLine();
      auto v = lookup ? lookup(key) : std::nullopt;
      if (v) seen[key] = *v;
      out.push_back({key, v});
      continue;
    }
    ++i;  // '='
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::string value;
    if (raw) {
      value = std::string(trim(restOfLine()));
      nextLine();
    } else if (i < text.size() && (text[i] == '\'' || text[i] == '"')) {
      char q = text[i++];
      bool closed = false;
      while (i < text.size()) {
        char c = text[i];
        if (c == '\n') ++line;
        if (c == q) {
          closed = true;
          ++i;
          break;
        }
        if (c == '\\' && i + 1 < text.size()) {
          char d = text[i + 1];
          if (q == '\'' && d == '\'') {
            value += '\'';
            i += 2;
            continue;
          }
          if (q == '"') {
            switch (d) {
              case 'n': value += '\n'; i += 2; continue;
              case 'r': value += '\r'; i += 2; continue;
              case 't': value += '\t'; i += 2; continue;
              case '\\': value += '\\'; i += 2; continue;
              case '"': value += '"'; i += 2; continue;
              case '$': value += "$$"; i += 2; continue;  // stays literal through substitution
              default: break;
            }
          }
        }
        value += c;
        ++i;
      }
      if (!closed)
        return base::failf("{}: the value of {} has no closing {} quote", where(startLine), key, q == '"' ? "double" : "single");
      std::string_view after = trim(restOfLine());
      if (!after.empty() && !after.starts_with("#"))
        return base::failf("{}: unexpected text after the quoted value of {}: put a comment after a #", where(line), key);
      if (q == '"') {
        value = TESS_TRY(substitute(value, startLine));
      }
      nextLine();
    } else {
      std::string_view rest = restOfLine();
      for (size_t k = 0; k < rest.size(); ++k)
        if (rest[k] == '#' && (k == 0 || rest[k - 1] == ' ' || rest[k - 1] == '\t')) {
          rest = rest.substr(0, k);
          break;
        }
      value = TESS_TRY(substitute(trim(rest), startLine));
      nextLine();
    }
    used += value.size();
    seen[key] = value;
    out.push_back({key, value});
  }
  return out;
}

}  // namespace tess::compose
