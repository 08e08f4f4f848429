// Completion: the scripts for bash, zsh and fish are thin: each hands the words on
// the line to the hidden `tess __complete`, which walks them through the command
// tree the way the parser does (a flag's value is never taken for a command, flags
// are set as they are read) and answers with the candidates for the last word. So the
// shells agree, and values that only the program can know (services of the compose
// project, applications on the platform) are completed too.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <ostream>

#include "base/text_format.h"
#include "cli/framework/command.h"

namespace tess::cli {

namespace {

// One name is shared by the hidden command and every generated script, so the scripts always call
// the command that exists.
constexpr const char* kCompleteCmd = "__complete";

std::atomic<bool>& completionWorkAbandoned() {
  // A function-local static exists from its first use, whatever the order of initialisation;
  // abandonCompletionWork sets it, and the run of __complete reads it once the candidates are
  // printed.
  static std::atomic<bool> abandoned{false};
  return abandoned;
}

Completions flagValues(Flag& f, Command& cmd, const std::vector<std::string>& args, std::string_view toComplete) {
  // A flag's own completer wins; without one there are no candidates, and the file fallback is
  // asked for only when the flag is marked as a path.
  if (f.completeValue) return f.completeValue(cmd, args, toComplete);
  return Completions{{}, f.pathValue};
}

// "--name" (and "-x" unless the word already has two dashes) of the flags not given
// yet; a list flag may be given again.
Completions flagNames(Command& cmd, std::string_view toComplete) {
  Completions c;
  for (Flag* f : cmd.visibleFlags()) {
    // A flag already set is skipped, except a StringList. Each candidate carries a tab and the
    // usage text as its description.
    if (f->changed && f->kind() != Flag::Kind::StringList) continue;
    c.values.push_back("--" + f->name + "\t" + f->placeholderAndUsage().second);
    if (f->shorthand && !toComplete.starts_with("--"))
      c.values.push_back(std::string("-") + f->shorthand + "\t" + f->placeholderAndUsage().second);
  }
  return c;
}

void keepMatching(Completions& c, std::string_view prefix) {
  std::erase_if(c.values, [&](const std::string& v) {
    // Only the text before the tab is compared, so a description never makes a match; a candidate
    // without a tab is compared whole, since find gives npos.
    std::string_view value = std::string_view(v).substr(0, v.find('\t'));
    return !value.starts_with(prefix);
  });
}

// Flags are set leniently: a bad value on the line should not stop completion.
void setQuietly(Flag& f, const std::string& value) { (void)f.set(value); }

}  // namespace

// `words` is the line after the program name, the last word being the one under the cursor
// (possibly empty). An empty list completes "" at the root.
Completions completeWords(Command& root, std::vector<std::string> words) {
  std::string toComplete = words.empty() ? "" : words.back();
  if (!words.empty()) words.pop_back();

  Command* cmd = &root;
  std::vector<std::string> args;
  Flag* awaiting = nullptr;  // a flag whose value is the next word
  bool afterDash = false;
  for (const std::string& w : words) {
    // The word after a flag that takes a value is always that value, even if it looks like a flag
    // or a command name, so "--name build" never descends into "build".
    if (awaiting) {
      setQuietly(*awaiting, w);
      awaiting = nullptr;
    } else if (afterDash) {
      args.push_back(w);
    } else if (w == "--") {
      afterDash = true;
    } else if (w.size() > 2 && w.starts_with("--")) {
      auto eq = w.find('=');
      // For "--env=prod", eq is 5 and the name is substr(2, 3), "env". An unknown long flag is
      // skipped and does not consume the next word.
      Flag* f = cmd->flag(w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
      if (!f) continue;
      if (eq != std::string::npos) setQuietly(*f, w.substr(eq + 1));
      else if (f->takesValue()) awaiting = f;
      else setQuietly(*f, "true");
    } else if (w.size() > 1 && w[0] == '-') {
      // A short cluster sets each boolean letter in turn; the first letter that takes a value
      // takes the rest of the word. "-fout" and "-f=out" both give "out", since a '=' right after
      // the letter is skipped. On its own, "-f" waits for the next word.
      for (size_t j = 1; j < w.size(); ++j) {
        Flag* f = cmd->shorthandFlag(w[j]);
        // An unknown letter ends the cluster, and the remaining letters are ignored.
        if (!f) break;
        if (!f->takesValue()) {
          setQuietly(*f, "true");
          continue;
        }
        if (j + 1 < w.size()) setQuietly(*f, w.substr(w[j + 1] == '=' ? j + 2 : j + 1));
        else awaiting = f;
        break;
      }
    } else if (Command* child = args.empty() ? cmd->findChild(w) : nullptr) {
      cmd = child;
    } else {
      args.push_back(w);
    }
  }

  Completions c;
  // The previous word was a flag that is still waiting for its value, so the last word is that
  // value.
  if (awaiting) {
    c = flagValues(*awaiting, *cmd, args, toComplete);
  } else if (!afterDash && toComplete.starts_with("--") && toComplete.find('=') != std::string::npos) {
    // "--flag=value" in one word: the value's candidates, with the flag in front.
    auto eq = toComplete.find('=');
    Flag* f = cmd->flag(toComplete.substr(2, eq - 2));
    // An unknown or boolean flag gives nothing at all, not even the file fallback.
    if (!f || !f->takesValue()) return {};
    // "--flag=" is put in front of each candidate so that keepMatching, which compares against the
    // whole word, still matches; the bash script strips it again.
    std::string head = toComplete.substr(0, eq + 1);
    Completions values = flagValues(*f, *cmd, args, toComplete.substr(eq + 1));
    for (auto& v : values.values) c.values.push_back(head + v);
    c.files = values.files;
  } else if (!afterDash && toComplete.starts_with("-")) {
    c = flagNames(*cmd, toComplete);
  } else {
    // Subcommands are offered on the same terms as the walk above: no positional argument yet and
    // no "--".
    if (args.empty() && !afterDash)
      for (auto& child : cmd->commands())
        if (!child->hidden) c.values.push_back(child->name() + "\t" + child->shortHelp);
    if (cmd->completeArgs) {
      Completions more = cmd->completeArgs(*cmd, args, toComplete);
      c.values.insert(c.values.end(), more.values.begin(), more.values.end());
      // The file directive comes from completeArgs alone; without it, files keeps the default of
      // Completions.
      c.files = more.files;
    }
  }
  // The filter runs on every branch, so a completer may return candidates that do not match the
  // prefix.
  keepMatching(c, toComplete);
  return c;
}

void abandonCompletionWork() { completionWorkAbandoned() = true; }

std::unique_ptr<Command> newCompleteCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->use = kCompleteCmd;
  cmd->shortHelp = "Candidates for the word being completed (used by the completion scripts)";
  cmd->hidden = true;
  // Words reach completeWords exactly as typed, flags of other commands included, rather than
  // being parsed as flags of __complete.
  cmd->disableFlagParsing = true;
  cmd->args = arbitraryArgs();
  // The project file is read by the sources that need it, and quietly.
  cmd->persistentPreRun = [](Command&, const std::vector<std::string>&) -> Result<void> { return {}; };
  cmd->run = [](Command& self, const std::vector<std::string>& args) -> Result<void> {
    // The walk always starts at the root, whichever command holds __complete.
    Completions c = completeWords(self.root(), args);
    auto& out = *self.io().out;
    for (auto& v : c.values) out << v << "\n";
    // The last line is always the directive. Bash and zsh recognise it by its text, and fish takes
    // the last line.
    out << (c.files ? ":files\n" : ":nofiles\n") << std::flush;
    // _Exit skips destructors and exit handlers, so abandoned work cannot hold up the shell; the
    // output was flushed just before.
    if (completionWorkAbandoned()) std::_Exit(0);
    return {};
  };
  return cmd;
}

namespace {

std::string funcName(const std::string& prog) {
  std::string f = "_" + prog;
  for (char& c : f)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return f;
}

// The script passes the words between the program name and the cursor, then the current word. It
// drops each tab and description, and lists files only when there are no candidates and the
// directive is :files.
void writeBash(const std::string& prog, std::ostream& out) {
  std::string fn = funcName(prog);
  out << "# bash completion for " << prog << "\n"
      << fn << "() {\n"
      << "  local cur words cword\n"
      << "  # With bash-completion, \"--flag=value\" stays one word.\n"
      << "  if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then\n"
      << "    _get_comp_words_by_ref -n = cur words cword\n"
      << "  else\n"
      << "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
      << "    words=(\"${COMP_WORDS[@]}\")\n"
      << "    cword=$COMP_CWORD\n"
      << "  fi\n"
      << "  local out line directive=\n"
      << "  out=$(\"${words[0]}\" " << kCompleteCmd << " \"${words[@]:1:cword-1}\" \"$cur\" 2>/dev/null) || return 0\n"
      << "  COMPREPLY=()\n"
      << "  while IFS= read -r line; do\n"
      << "    case \"$line\" in\n"
      << "      :files|:nofiles) directive=$line ;;\n"
      << "      *) COMPREPLY+=(\"${line%%$'\\t'*}\") ;;\n"
      << "    esac\n"
      << "  done <<<\"$out\"\n"
      << "  # \"--flag=value\": readline replaces only what follows \"=\".\n"
      << "  local typed=$cur\n"
      << "  [[ $cur == --*=* ]] && typed=${cur#*=}\n"
      << "  if [[ ${#COMPREPLY[@]} -eq 0 && $directive == :files ]]; then\n"
      << "    compopt -o filenames 2>/dev/null\n"
      << "    local IFS=$'\\n'\n"
      << "    COMPREPLY=($(compgen -f -- \"$typed\"))\n"
      << "  elif [[ $cur == --*=* ]]; then\n"
      << "    local i\n"
      << "    for i in \"${!COMPREPLY[@]}\"; do COMPREPLY[i]=${COMPREPLY[i]#*=}; done\n"
      << "  fi\n"
      << "  return 0\n"
      << "}\n"
      << "complete -F " << fn << " " << prog << "\n";
}

// Colons in values are escaped because _describe splits value from description at ':'. The
// funcstack test lets the same file work both autoloaded and sourced.
void writeZsh(const std::string& prog, std::ostream& out) {
  std::string fn = funcName(prog);
  out << "#compdef " << prog << "\n"
      << "# zsh completion for " << prog << "\n"
      << fn << "() {\n"
      << "  local out line directive value\n"
      << "  local -a lines completions\n"
      << "  out=$(\"${words[1]}\" " << kCompleteCmd
      << " \"${(@)words[2,CURRENT-1]}\" \"${words[CURRENT]}\" 2>/dev/null) || return 1\n"
      << "  lines=(\"${(@f)out}\")\n"
      << "  for line in \"${lines[@]}\"; do\n"
      << "    case $line in\n"
      << "      :files|:nofiles) directive=$line ;;\n"
      << "      *$'\\t'*) value=${line%%$'\\t'*}; completions+=(\"${value//:/\\\\:}:${line#*$'\\t'}\") ;;\n"
      << "      ?*) completions+=(\"${line//:/\\\\:}\") ;;\n"
      << "    esac\n"
      << "  done\n"
      << "  if (( ${#completions} )); then\n"
      << "    _describe -V " << prog << " completions\n"
      << "  elif [[ $directive == :files ]]; then\n"
      << "    _files\n"
      << "  else\n"
      << "    return 1\n"
      << "  fi\n"
      << "}\n"
      << "if [[ ${funcstack[1]} == " << fn << " ]]; then\n"
      << "  " << fn << " \"$@\"\n"
      << "else\n"
      << "  compdef " << fn << " " << prog << "\n"
      << "fi\n";
}

void writeFish(const std::string& prog, std::ostream& out) {
  // For a program named "tess" this gives "__tess_complete".
  std::string fn = "__" + funcName(prog).substr(1) + "_complete";
  out << "# fish completion for " << prog << "\n"
      << "function " << fn << "\n"
      << "    set -l words (commandline -opc)\n"
      << "    set -l cur (commandline -ct)\n"
      << "    set -l out ($words[1] " << kCompleteCmd << " $words[2..-1] \"$cur\" 2>/dev/null)\n"
      << "    or return\n"
      << "    set -l directive $out[-1]\n"
      << "    set -e out[-1]\n"
      << "    if test (count $out) -eq 0; and test \"$directive\" = :files\n"
      << "        __fish_complete_path \"$cur\"\n"
      << "        return\n"
      << "    end\n"
      << "    printf '%s\\n' $out\n"
      << "end\n"
      << "complete -c " << prog << " -f -a '(" << fn << ")'\n";
}

}  // namespace

Result<void> writeCompletion(Command& root, std::string_view shell, std::ostream& out) {
  // The root's name is the word the scripts bind to and call back.
  std::string prog = root.name();
  if (shell == "bash") writeBash(prog, out);
  else if (shell == "zsh") writeZsh(prog, out);
  else if (shell == "fish") writeFish(prog, out);
  else
    return base::failf("no completion for shell {}: choose bash, zsh or fish", base::quote(std::string(shell)));
  return {};
}

}  // namespace tess::cli
