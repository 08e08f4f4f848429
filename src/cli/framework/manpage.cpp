/*
 * Builds roff manual pages from the command tree and writes them out. collect walks the tree from
 * the root, visible children in name order. page renders each command from its help texts,
 * aliases, examples, flags, children and the root's help topics. Every text passes through escape
 * before it goes into roff.
 */
#include "cli/framework/manpage.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii_case.h"
#include "os/atomic_file.h"

namespace tess::cli {

namespace {

// Text as roff reads it: backslashes and minus signs escaped, characters outside
// ASCII named by code point, and a control character at the start of a line made
// harmless.
std::string escape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c < 0x80) {
      // A line start is empty output or the position just after a line feed, where roff would take
      // . or ' as a request; \& is a zero-width character that prevents this. paragraphs escapes
      // each line on its own, so every line starts with empty output.
      if ((c == '.' || c == '\'') && (out.empty() || out.back() == '\n')) out += "\\&";
      out += static_cast<char>(c);
    } else {
      // One UTF-8 sequence; help texts are ours and well formed.
      int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      // The lead byte's top len+1 bits mark the length, and the rest begin the code point. For an
      // em dash, E2 80 94: len is 3, E2 & 0F is 2, then (2<<6)|0 is 0x80, then (0x80<<6)|0x14 is
      // 0x2014, written \[u2014].
      uint32_t cp = c & (0xFF >> (len + 1));
      for (int k = 1; k < len && i + 1 < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F);
      out += fmt::format("\\[u{:04X}]", cp);
    }
  }
  return out;
}

std::string pageName(const Command& cmd) {
  std::string path = cmd.commandPath();
  // "tess service create" becomes "tess-service-create", which is both the page name and the file
  // name.
  std::replace(path.begin(), path.end(), ' ', '-');
  return path;
}

std::vector<Command*> visibleChildren(Command& cmd) {
  std::vector<Command*> out;
  // Aliases are not entries of commands(), so they get no page. Sorting fixes the order of the
  // pages, the COMMANDS section and SEE ALSO.
  for (auto& c : cmd.commands())
    if (!c->hidden && c->name() != "help") out.push_back(c.get());
  std::sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->name() < b->name(); });
  return out;
}

// Paragraphs are separated by empty lines and filled by the reader; an indented
// line (a table in the help text) keeps its own line.
std::string paragraphs(std::string_view text) {
  std::string out = ".PP\n";
  size_t start = 0;
  // The <= gives the text after the last line feed its turn, even when that text is empty, so a
  // text ending in a line feed ends with a .PP.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.empty()) {
      out += ".PP\n";
    } else if (line.front() == ' ') {
      // The .br stops the reader from filling the next line onto this one.
      out += escape(line) + "\n.br\n";
    } else {
      out += escape(line) + "\n";
    }
    start = end + 1;
  }
  return out;
}

// The flags are taken by value, so dropping hidden ones and sorting leave the caller's list as it
// was.
std::string flagItems(std::vector<Flag*> flags) {
  std::erase_if(flags, [](Flag* f) { return f->hidden; });
  std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  std::string out;
  for (Flag* f : flags) {
    std::string head = f->shorthand ? fmt::format("\\fB\\-{}\\fR, \\fB\\-\\-{}\\fR", f->shorthand, escape(f->name))
                                    : fmt::format("\\fB\\-\\-{}\\fR", escape(f->name));
    auto [placeholder, usage] = f->placeholderAndUsage();
    if (!placeholder.empty()) head += " \\fI" + escape(placeholder) + "\\fR";
    // The default is added before escaping, so it is escaped together with the usage text.
    if (!f->defaultText.empty()) usage += " (default " + f->defaultText + ")";
    out += ".TP\n" + head + "\n" + escape(usage) + "\n";
  }
  return out;
}

std::string page(Command& cmd, const std::string& version, const std::string& date) {
  std::string name = pageName(cmd);
  // No hyphenation and ragged right: flags and paths stay whole and unstretched.
  std::string out = fmt::format(".TH \"{}\" \"1\" \"{}\" \"tess {}\" \"Tess Manual\"\n.nh\n.ad l\n",
                                escape(base::upper(name)), date, escape(version));
  out += fmt::format(".SH NAME\n{} \\- {}\n", escape(name), escape(cmd.shortHelp));

  auto children = visibleChildren(cmd);
  out += ".SH SYNOPSIS\n";
  // A runnable command shows its usage line and a group shows its path with [command]; a command
  // that is both gets the two on separate lines.
  if (cmd.run) out += fmt::format(".B {}\n", escape(cmd.usageLine()));
  if (cmd.run && !children.empty()) out += ".br\n";
  if (!children.empty()) out += fmt::format(".B {} [command]\n", escape(cmd.commandPath()));

  out += ".SH DESCRIPTION\n" + paragraphs(cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp);
  if (!cmd.aliases.empty()) {
    std::string names = cmd.name();
    for (auto& a : cmd.aliases) names += ", " + a;
    out += ".SH ALIASES\n" + escape(names) + "\n";
  }
  if (!cmd.example.empty()) out += ".SH EXAMPLES\n.nf\n" + escape(cmd.example) + "\n.fi\n";

  std::vector<Flag*> own, inherited;
  for (auto& f : cmd.flags().all()) own.push_back(f.get());
  for (auto& f : cmd.persistentFlags().all()) own.push_back(f.get());
  // A persistent flag of any ancestor counts as inherited unless the command has a local or
  // persistent flag of the same name.
  for (Command* p = cmd.parent(); p; p = p->parent())
    for (auto& f : p->persistentFlags().all())
      if (!cmd.flags().lookup(f->name) && !cmd.persistentFlags().lookup(f->name)) inherited.push_back(f.get());
  if (!own.empty()) out += ".SH OPTIONS\n" + flagItems(own);
  if (!inherited.empty()) out += ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n" + flagItems(inherited);

  if (!children.empty()) {
    out += ".SH COMMANDS\n";
    for (Command* c : children)
      out += fmt::format(".TP\n\\fB{}\\fR(1)\n{}\n", escape(pageName(*c)), escape(c->shortHelp));
  }
  // Help topics come from the root and appear on every page; a topic without a manSection is
  // skipped.
  for (const HelpTopic& t : cmd.root().helpTopics) {
    if (t.manSection.empty()) continue;
    out += ".SH " + escape(t.manSection) + "\n";
    if (!t.intro.empty()) out += paragraphs(t.intro);
    for (auto& [term, meaning] : t.entries) out += ".TP\n\\fB" + escape(term) + "\\fR\n" + escape(meaning) + "\n";
  }
  std::vector<std::string> seeAlso;
  // The parent comes first, then the children in name order, and every entry but the last ends in
  // a comma.
  if (cmd.parent()) seeAlso.push_back(pageName(*cmd.parent()));
  for (Command* c : children) seeAlso.push_back(pageName(*c));
  if (!seeAlso.empty()) {
    out += ".SH SEE ALSO\n";
    for (size_t i = 0; i < seeAlso.size(); ++i)
      out += fmt::format("\\fB{}\\fR(1){}\n", escape(seeAlso[i]), i + 1 < seeAlso.size() ? "," : "");
  }
  return out;
}

void collect(Command& cmd, const std::string& version, const std::string& date, std::vector<ManPage>& out) {
  // Each command's page is added before its children's, so the root's page comes first.
  out.push_back({pageName(cmd) + ".1", page(cmd, version, date)});
  for (Command* c : visibleChildren(cmd)) collect(*c, version, date, out);
}

}  // namespace

std::vector<ManPage> manPages(Command& root, const std::string& version, const std::string& date) {
  std::vector<ManPage> out;
  collect(root, version, date, out);
  return out;
}

base::Result<void> writeManPages(Command& root, const std::string& dir, const std::string& version,
                                 const std::string& date) {
  // The first failing write ends the loop with its error, and pages written before it stay.
  for (const auto& p : manPages(root, version, date))
    TESS_TRY_VOID(os::writeFileAtomic(dir + "/" + p.file, p.text, 0644));
  return {};
}

std::unique_ptr<Command> newManpagesCmd(std::string version, std::string date) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "manpages <dir>";
  cmd->shortHelp = "Write the manual pages of every command into a directory";
  cmd->hidden = true;
  cmd->args = exactArgs(1);
  // The pages describe the program, not a project: no .tess.yml is read.
  cmd->persistentPreRun = [](Command&, const std::vector<std::string>&) -> base::Result<void> { return {}; };
  cmd->run = [version = std::move(version), date = std::move(date)](
                 Command& self, const std::vector<std::string>& args) -> base::Result<void> {
    // self.root() makes the pages cover the whole tree rather than just this command, and
    // exactArgs(1) guarantees that args[0] exists.
    return writeManPages(self.root(), args[0], version, date);
  };
  return cmd;
}

}  // namespace tess::cli
