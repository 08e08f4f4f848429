// Completion scripts are generated from the tree itself, so they always list the
// commands and flags this build has. Each script finds the deepest command named
// on the line so far and offers its subcommands and flags.
#include <algorithm>
#include <ostream>

#include "base/text_format.h"
#include "cli/framework/command.h"

namespace tess::cli {

namespace {

struct Node {
  std::string path;  // words after the program name, space-joined
  Command* cmd;
};

void collect(Command& cmd, const std::string& path, std::vector<Node>& out) {
  out.push_back({path, &cmd});
  for (auto& c : cmd.commands()) {
    if (c->hidden) continue;
    std::string p = path.empty() ? c->name() : path + " " + c->name();
    collect(*c, p, out);
    for (auto& a : c->aliases) collect(*c, path.empty() ? a : path + " " + a, out);
  }
}

std::vector<Flag*> flagsOf(Command& cmd) {
  std::vector<Flag*> out;
  for (auto& f : cmd.flags().all()) out.push_back(f.get());
  for (auto& f : cmd.persistentFlags().all()) out.push_back(f.get());
  for (Command* p = cmd.parent(); p; p = p->parent())
    for (auto& f : p->persistentFlags().all()) out.push_back(f.get());
  std::erase_if(out, [](Flag* f) { return f->hidden; });
  return out;
}

std::string words(Command& cmd) {
  std::vector<std::string> w;
  for (auto& c : cmd.commands())
    if (!c->hidden) w.push_back(c->name());
  for (Flag* f : flagsOf(cmd)) {
    w.push_back("--" + f->name);
    if (f->shorthand) w.push_back(std::string("-") + f->shorthand);
  }
  std::sort(w.begin(), w.end());
  return fmt::format("{}", fmt::join(w, " "));
}

// Single quotes for shell words; descriptions are ours, but quote them properly anyway.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string funcName(const std::string& prog) {
  std::string f = "_" + prog;
  for (char& c : f)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return f;
}

void writeBashBody(Command& root, std::ostream& out) {
  std::vector<Node> nodes;
  collect(root, "", nodes);
  std::string fn = funcName(root.name());
  out << fn << "() {\n"
      << "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" path=\"\" w i\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    w=\"${COMP_WORDS[i]}\"\n"
      << "    case \"$w\" in -*) continue ;; esac\n"
      << "    case \"${path:+$path }$w\" in\n";
  for (auto& n : nodes)
    if (!n.path.empty()) out << "      " << shellQuote(n.path) << ") path=\"${path:+$path }$w\" ;;\n";
  out << "    esac\n"
      << "  done\n"
      << "  local words=\"\"\n"
      << "  case \"$path\" in\n";
  for (auto& n : nodes) out << "    " << shellQuote(n.path) << ") words=" << shellQuote(words(*n.cmd)) << " ;;\n";
  out << "  esac\n"
      << "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      << "}\n";
}

void writeFish(Command& root, std::ostream& out) {
  std::string prog = root.name();
  out << "# fish completion for " << prog << "\n"
      << "complete -c " << prog << " -f\n";
  std::vector<Node> nodes;
  collect(root, "", nodes);
  for (auto& n : nodes) {
    // The condition: the words seen so far are exactly this node's path.
    std::string cond = "test (string join ' ' (commandline -opc | string match -v -- '-*')[2..-1]) = " +
                       shellQuote(n.path);
    if (n.path.empty()) cond = "test (count (commandline -opc | string match -v -- '-*')) -eq 1";
    for (auto& c : n.cmd->commands())
      if (!c->hidden)
        out << "complete -c " << prog << " -n " << shellQuote(cond) << " -a " << shellQuote(c->name())
            << " -d " << shellQuote(c->shortHelp) << "\n";
    for (Flag* f : flagsOf(*n.cmd)) {
      out << "complete -c " << prog << " -n " << shellQuote(cond) << " -l " << f->name;
      if (f->shorthand) out << " -s " << f->shorthand;
      if (f->takesValue()) out << " -r";
      out << " -d " << shellQuote(f->usage) << "\n";
    }
  }
}

}  // namespace

Result<void> writeCompletion(Command& root, std::string_view shell, std::ostream& out) {
  std::string prog = root.name();
  if (shell == "bash") {
    out << "# bash completion for " << prog << "\n";
    writeBashBody(root, out);
    out << "complete -F " << funcName(prog) << " " << prog << "\n";
  } else if (shell == "zsh") {
    out << "#compdef " << prog << "\n"
        << "# zsh completion for " << prog << "\n"
        << "autoload -U +X bashcompinit && bashcompinit\n";
    writeBashBody(root, out);
    out << "complete -F " << funcName(prog) << " " << prog << "\n";
  } else if (shell == "fish") {
    writeFish(root, out);
  } else {
    return base::failf("no completion for shell {}: choose bash, zsh or fish", base::quote(std::string(shell)));
  }
  return {};
}

}  // namespace tess::cli
