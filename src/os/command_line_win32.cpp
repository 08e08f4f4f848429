#include "os/command_line_win32.h"

#include "os/subprocess.h"
#include "os/wide_text_win32.h"

namespace tess::os {

namespace {

// The rules of CommandLineToArgvW and the C runtime: backslashes are literal unless
// they precede a quote, where each pair stands for one backslash.
void appendQuoted(std::string& out, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    out += arg;
    return;
  }
  out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // before the closing quote
  out += '"';
}

}  // namespace

std::wstring quoteCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    appendQuoted(line, a);
  }
  return wideText(line);
}

std::wstring childEnvironmentBlock() {
  std::wstring block;
  ChildEnvironment env;
  for (const auto& e : env.entries()) {
    block += wideText(e);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace tess::os
