/*
 * Implements a command tree with its own flag parser. A Flag writes into the variable it points
 * at, a FlagSet owns its flags, and a Command holds local and persistent flag sets, its children,
 * an argument rule and run hooks. execute first adds the help, completion and __complete
 * subcommands and the default --help and --version flags. CommandParser then walks the arguments
 * down to the deepest matching subcommand and parses flags into their targets; positional
 * arguments are checked by the ArgsRule, and the nearest persistentPreRun runs before run. Help
 * text is fitted to the terminal width by the layout helpers in the second anonymous namespace.
 */
#include "cli/framework/command.h"

#include "cli/framework/suggestions.h"
#include "ui/line_fit.h"
#include "ui/word_wrap.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace tess::cli {

using base::errorf;
using base::fail;
using base::failf;

// ---- flags ----------------------------------------------------------------

namespace {

// Lets std::visit take one lambda per variant alternative; the deduction guide below lets the
// struct be built straight from a list of lambdas.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Only these twelve spellings are accepted; anything else, including "yes" or an empty value, is
// an error that names the flag.
Result<bool> parseBool(const std::string& value, const std::string& name) {
  static const std::set<std::string> yes{"1", "t", "T", "true", "TRUE", "True"};
  static const std::set<std::string> no{"0", "f", "F", "false", "FALSE", "False"};
  if (yes.contains(value)) return true;
  if (no.contains(value)) return false;
  return failf("invalid argument \"{}\" for \"--{}\" flag: expected true or false", value, name);
}

Result<int> parseInt(const std::string& value, const std::string& name, std::optional<std::pair<int, int>> range) {
  auto [lo, hi] = range.value_or(std::pair{std::numeric_limits<int>::min(), std::numeric_limits<int>::max()});
  long long v = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  // whole is true once every character was consumed, even when the number overflowed long long,
  // because from_chars still advances end in that case. So "3000000000" and a 25-digit number both
  // get the range message, while "12x", "+5" or an empty value do not.
  bool whole = !value.empty() && end == value.data() + value.size() && ec != std::errc::invalid_argument;
  if (whole && ec == std::errc() && v >= lo && v <= hi) return int(v);
  // A value that is not a number still gets the range message when the flag has a range: "abc" for
  // a range {1, 10} reads "expected a whole number from 1 to 10".
  if (whole || range)
    return failf("invalid argument \"{}\" for \"--{}\" flag: expected a whole number from {} to {}", value, name,
                 lo, hi);
  return failf("invalid argument \"{}\" for \"--{}\" flag: expected a whole number", value, name);
}

}  // namespace

// Maps each pointer alternative of target to a Kind; an optional bool counts as Bool and an
// optional string as String.
Flag::Kind Flag::kind() const {
  return std::visit(Overloaded{[](bool*) { return Kind::Bool; }, [](std::optional<bool>*) { return Kind::Bool; },
                               [](std::string*) { return Kind::String; },
                               [](std::optional<std::string>*) { return Kind::String; },
                               [](std::vector<std::string>*) { return Kind::StringList; },
                               [](int*) { return Kind::Int; }},
                    target);
}

// Parses value according to the target's kind and writes it straight into the bound variable;
// changed is set only after a successful write, so a rejected value leaves changed as it was.
Result<void> Flag::set(const std::string& value) {
  TESS_TRY_VOID(std::visit(
      Overloaded{[&](bool* p) -> Result<void> {
                   *p = TESS_TRY(parseBool(value, name));
                   return {};
                 },
                 [&](std::optional<bool>* p) -> Result<void> {
                   *p = TESS_TRY(parseBool(value, name));
                   return {};
                 },
                 [&](std::string* p) -> Result<void> {
                   *p = value;
                   return {};
                 },
                 [&](std::optional<std::string>* p) -> Result<void> {
                   *p = value;
                   return {};
                 },
                 [&](std::vector<std::string>* list) -> Result<void> {
                   // The first use on the command line replaces the default; later uses add to it.
                   if (!changed) list->clear();
                   list->push_back(value);
                   return {};
                 },
                 [&](int* p) -> Result<void> {
                   *p = TESS_TRY(parseInt(value, name, range));
                   return {};
                 }},
      target));
  // The list case reads changed, so it must be set after the visit: "--x a --x b" first clears the
  // default on a and then appends b, giving [a, b].
  changed = true;
  return {};
}

// Bool flags show no type word in help because they are given bare.
std::string Flag::typeName() const {
  switch (kind()) {
    case Kind::Bool: return "";
    case Kind::String: return "string";
    case Kind::StringList: return "strings";
    case Kind::Int: return "int";
  }
  return "";
}

// The first backquoted word of usage becomes the value placeholder and loses its backquotes:
// "deploy to `name`" gives {"name", "deploy to name"}. A flag that takes no value, or a backquoted
// word that fails the name test, falls back to the type name with usage unchanged.
std::pair<std::string, std::string> Flag::placeholderAndUsage() const {
  auto open = usage.find('`');
  auto close = open == std::string::npos ? std::string::npos : usage.find('`', open + 1);
  if (close != std::string::npos && takesValue()) {
    std::string word = usage.substr(open + 1, close - open - 1);
    // A name, not a quoted key ("`app:`") or command ("`tess login`").
    bool name = !word.empty() && std::isalpha(static_cast<unsigned char>(word[0])) && !word.ends_with(':') &&
                word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-=/.") ==
                    std::string::npos;
    if (name) return {word, usage.substr(0, open) + word + usage.substr(close + 1)};
  }
  return {typeName(), usage};
}

// Each Flag lives in its own unique_ptr, so the returned reference stays valid as more flags are
// added.
Flag& FlagSet::add(std::unique_ptr<Flag> f) {
  flags_.push_back(std::move(f));
  return *flags_.back();
}

// Each *Var method writes the default into *p at once and records the text help shows for it; a
// false, empty or zero default records no text, so help shows no "(default …)".
Flag& FlagSet::boolVar(bool* p, std::string name, char shorthand, bool def, std::string usage) {
  *p = def;
  return add(std::make_unique<Flag>(Flag{std::move(name), shorthand, std::move(usage), p, def ? "true" : ""}));
}

// An optional bool starts empty, so a command can tell a flag that was not given from one given as
// false.
Flag& FlagSet::boolVar(std::optional<bool>* p, std::string name, char shorthand, std::string usage) {
  p->reset();
  return add(std::make_unique<Flag>(Flag{std::move(name), shorthand, std::move(usage), p, ""}));
}

Flag& FlagSet::stringVar(std::string* p, std::string name, char shorthand, std::string def,
                         std::string usage) {
  *p = def;
  // String defaults are shown quoted: a default of x shows as (default "x").
  std::string shown = def.empty() ? "" : "\"" + def + "\"";
  return add(std::make_unique<Flag>(Flag{std::move(name), shorthand, std::move(usage), p, shown}));
}

Flag& FlagSet::stringVar(std::optional<std::string>* p, std::string name, char shorthand, std::string usage) {
  p->reset();
  return add(std::make_unique<Flag>(Flag{std::move(name), shorthand, std::move(usage), p, ""}));
}

Flag& FlagSet::stringListVar(std::vector<std::string>* p, std::string name, char shorthand,
                             std::vector<std::string> def, std::string usage) {
  std::string shown;
  if (!def.empty()) {
    shown = "[";
    // List defaults show as [a,b], with no spaces.
    for (size_t i = 0; i < def.size(); ++i) shown += (i ? "," : "") + def[i];
    shown += "]";
  }
  *p = std::move(def);
  return add(std::make_unique<Flag>(Flag{std::move(name), shorthand, std::move(usage), p, shown}));
}

Flag& FlagSet::intVar(int* p, std::string name, char shorthand, int def, std::string usage) {
  *p = def;
  return add(std::make_unique<Flag>(
      Flag{std::move(name), shorthand, std::move(usage), p, def ? std::to_string(def) : ""}));
}

// Linear search by long name; if two flags share a name, the first one added wins.
Flag* FlagSet::lookup(std::string_view name) {
  for (auto& f : flags_)
    if (f->name == name) return f.get();
  return nullptr;
}

Flag* FlagSet::lookupShort(char c) {
  for (auto& f : flags_)
    if (f->shorthand == c) return f.get();
  return nullptr;
}

// ---- argument rules -----------------------------------------------------------

namespace {

// The names and aliases a user may type for cmd's visible subcommands.
std::vector<std::string> subcommandWords(const Command& cmd) {
  std::vector<std::string> out;
  for (auto& c : cmd.commands()) {
    if (c->hidden) continue;
    out.push_back(c->name());
    out.insert(out.end(), c->aliases.begin(), c->aliases.end());
  }
  return out;
}

}  // namespace

// The default rule when a command sets none: any positional argument is taken as a mistyped
// subcommand, with suggestions from the visible subcommands' names and aliases when the command
// has children.
ArgsRule noArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> Result<void> {
    if (args.empty()) return {};
    std::string msg = fmt::format("unknown command \"{}\" for \"{}\"", args[0], cmd.commandPath());
    // A command that groups others says which one was meant.
    if (!cmd.commands().empty())
      msg += suggestionLines(suggestionsFor(args[0], subcommandWords(cmd)));
    return fail(base::Error(msg));
  };
}

namespace {

// 1 gives "1 argument", and 3 gives "3 arguments".
std::string arguments(int n) { return n == 1 ? "1 argument" : fmt::format("{} arguments", n); }

}  // namespace

ArgsRule exactArgs(int n) {
  return [n](const Command& cmd, const std::vector<std::string>& args) -> Result<void> {
    if (int(args.size()) != n)
      return failf("{} takes exactly {}, received {}", cmd.commandPath(), arguments(n), args.size());
    return {};
  };
}

ArgsRule maximumNArgs(int n) {
  return [n](const Command& cmd, const std::vector<std::string>& args) -> Result<void> {
    if (int(args.size()) > n)
      return failf("{} takes at most {}, received {}", cmd.commandPath(), arguments(n), args.size());
    return {};
  };
}

// Two adjacent counts read "1 or 2 arguments", while a wider range reads "1 to 3 arguments".
ArgsRule rangeArgs(int min, int max) {
  return [min, max](const Command& cmd, const std::vector<std::string>& args) -> Result<void> {
    if (int(args.size()) < min || int(args.size()) > max)
      return failf("{} takes {} {} {} arguments, received {}", cmd.commandPath(), min, max == min + 1 ? "or" : "to",
                   max, args.size());
    return {};
  };
}

ArgsRule arbitraryArgs() {
  return [](const Command&, const std::vector<std::string>&) -> Result<void> { return {}; };
}

// ---- the tree -------------------------------------------------------------------

std::string Command::name() const {
  // The name is use up to its first space: "help [command]" gives "help".
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

// Joins the names from the root down, for example "tess app list".
std::string Command::commandPath() const {
  return parent_ ? parent_->commandPath() + " " + name() : name();
}

Command& Command::root() { return parent_ ? parent_->root() : *this; }

// Sets the parent, which commandPath, root and inheritedFlags rely on; the returned pointer stays
// valid as more children are added.
Command* Command::addCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

// Children are tried in the order they were added, each by name and then by alias, so an earlier
// child's alias wins over a later child's name.
Command* Command::findChild(std::string_view nameOrAlias) const {
  for (auto& c : children_) {
    if (c->name() == nameOrAlias) return c.get();
    for (auto& a : c->aliases)
      if (a == nameOrAlias) return c.get();
  }
  return nullptr;
}

// Ancestors' persistent flags, nearest ancestor first; a name already taken by a nearer ancestor
// hides the same name further up. This command's own persistent flags are not included.
std::vector<Flag*> Command::inheritedFlags() {
  std::vector<Flag*> out;
  for (Command* p = parent_; p; p = p->parent_)
    for (auto& f : p->persistent_.all())
      if (std::none_of(out.begin(), out.end(), [&](Flag* o) { return o->name == f->name; }))
        out.push_back(f.get());
  return out;
}

// Looks in local flags, then in this command's persistent flags, then in ancestors' persistent
// flags, so a nearer flag shadows an inherited one of the same name.
Flag* Command::flag(std::string_view name) {
  if (auto* f = local_.lookup(name)) return f;
  if (auto* f = persistent_.lookup(name)) return f;
  for (Flag* f : inheritedFlags())
    if (f->name == name) return f;
  return nullptr;
}

// Inherited flags are dropped when their name is taken here, but local and persistent flags are
// not de-duplicated against each other; hidden flags are removed last, so a hidden local flag
// still hides an inherited flag of the same name.
std::vector<Flag*> Command::visibleFlags() {
  std::vector<Flag*> out;
  for (auto& f : local_.all()) out.push_back(f.get());
  for (auto& f : persistent_.all()) out.push_back(f.get());
  for (Flag* f : inheritedFlags())
    if (std::none_of(out.begin(), out.end(), [&](Flag* o) { return o->name == f->name; })) out.push_back(f);
  std::erase_if(out, [](Flag* f) { return f->hidden; });
  return out;
}

// Uses the same shadowing order as flag, matched by shorthand letter.
Flag* Command::shorthandFlag(char c) {
  if (auto* f = local_.lookupShort(c)) return f;
  if (auto* f = persistent_.lookupShort(c)) return f;
  for (Flag* f : inheritedFlags())
    if (f->shorthand == c) return f;
  return nullptr;
}

bool Command::changed(std::string_view name) {
  Flag* f = flag(name);
  return f && f->changed;
}

// Recurses so that every command gets --help; printHelp calls this again, and the lookups keep a
// flag from being added twice. --version gets -v only when neither the local nor this command's
// persistent flags already use that letter.
void Command::addDefaultFlags() {
  if (!local_.lookup("help")) {
    auto& f = local_.boolVar(&helpFlag_, "help", 'h', false, "help for " + name());
    (void)f;
  }
  if (!version.empty() && !local_.lookup("version")) {
    char shorthand = (local_.lookupShort('v') || persistent_.lookupShort('v')) ? 0 : 'v';
    local_.boolVar(&versionFlag_, "version", shorthand, false, "version for " + name());
  }
  for (auto& c : children_) c->addDefaultFlags();
}

// ---- parsing ---------------------------------------------------------------------

struct CommandParser {
  static Flag* longFlag(Command& cmd, std::string_view name) { return cmd.flag(name); }

  // "--name" of every visible flag that applies to cmd.
  static std::vector<std::string> longFlagWords(Command& cmd) {
    std::vector<std::string> out;
    for (Flag* f : cmd.visibleFlags()) out.push_back("--" + f->name);
    return out;
  }

  // Index of the first argument that is neither a flag nor a flag's value, or -1.
  static int firstWord(Command& cmd, const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      // Nothing after "--" is looked at as a subcommand.
      if (a == "--") return -1;
      if (a.size() > 2 && a.starts_with("--")) {
        // A "--name=value" carries its own value; otherwise a known flag that takes a value
        // consumes the next argument, so in "--org acme app" the word found is "app", not "acme".
        if (a.find('=') != std::string::npos) continue;
        Flag* f = longFlag(cmd, std::string_view(a).substr(2));
        if (f && f->takesValue()) ++i;
        continue;
      }
      if (a.size() > 1 && a[0] == '-') {
        // "-fvalue" carries its value; "-f value" does not.
        if (a.size() == 2) {
          Flag* f = cmd.shorthandFlag(a[1]);
          if (f && f->takesValue()) ++i;
        }
        continue;
      }
      return int(i);
    }
    return -1;
  }

  // Descends one level for each matching word and removes that word from args, so args ends
  // holding only what the found command must parse; the first word that names no child stops the
  // search and stays as a positional argument. Flags are judged by the current command's set, so a
  // value-taking flag known only to a deeper command, written before that command's name, leaves
  // its value to be read as a word.
  static Command* find(Command& root, std::vector<std::string>& args) {
    Command* cmd = &root;
    for (;;) {
      int i = firstWord(*cmd, args);
      if (i < 0) return cmd;
      Command* child = cmd->findChild(args[size_t(i)]);
      if (!child) return cmd;
      args.erase(args.begin() + i);
      cmd = child;
    }
  }

  static Result<std::vector<std::string>> parseFlags(Command& cmd, const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    // Reset on every parse; it stays -1 unless "--" is seen, and then records how many positional
    // arguments came before it.
    cmd.argsLenAtDash_ = -1;
    // With flag parsing off, every argument, "--" and flag-like words included, is passed through
    // as positional.
    if (cmd.disableFlagParsing) return args;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--") {
        cmd.argsLenAtDash_ = int(positional.size());
        // Everything after the first "--" is positional, including any later "--".
        positional.insert(positional.end(), args.begin() + long(i) + 1, args.end());
        break;
      }
      if (a.size() > 2 && a.starts_with("--")) {
        std::string body = a.substr(2);
        auto eq = body.find('=');
        std::string name = body.substr(0, eq);
        // An unknown long flag fails at once, with suggestions drawn from the visible flags'
        // names.
        Flag* f = longFlag(cmd, name);
        if (!f)
          return fail(base::Error(fmt::format("unknown flag: --{}", name) +
                                  suggestionLines(suggestionsFor("--" + name, longFlagWords(cmd)))));
        // "--name=value" always sets, even for a bool, and a bare bool is set to "true"; any other
        // flag takes the next argument whatever it looks like, so "--org --dry-run" sets org to
        // "--dry-run".
        if (eq != std::string::npos) {
          TESS_TRY_VOID(f->set(body.substr(eq + 1)));
        } else if (!f->takesValue()) {
          TESS_TRY_VOID(f->set("true"));
        } else if (i + 1 < args.size()) {
          TESS_TRY_VOID(f->set(args[++i]));
        } else {
          return failf("flag needs an argument: --{}", name);
        }
        continue;
      }
      // Short flags can be grouped: in "-vxo out", v and x are bools set to true and o takes
      // "out"; "-oout" and "-o=out" both give o "out".
      if (a.size() > 1 && a[0] == '-') {
        std::string letters = a.substr(1);
        for (size_t j = 0; j < letters.size(); ++j) {
          char c = letters[j];
          Flag* f = cmd.shorthandFlag(c);
          if (!f)
            return failf("unknown shorthand flag: '{}' in {}", c, a);
          // An '=' after any letter ends the group, even after a bool, so "-v=false" sets v to
          // false.
          if (j + 1 < letters.size() && letters[j + 1] == '=') {
            TESS_TRY_VOID(f->set(letters.substr(j + 2)));
            break;
          }
          if (!f->takesValue()) {
            TESS_TRY_VOID(f->set("true"));
            continue;
          }
          if (j + 1 < letters.size()) {
            TESS_TRY_VOID(f->set(letters.substr(j + 1)));
          } else if (i + 1 < args.size()) {
            TESS_TRY_VOID(f->set(args[++i]));
          } else {
            return failf("flag needs an argument: '{}' in -{}", c, c);
          }
          break;
        }
        continue;
      }
      // A lone "-" is too short for either flag form and lands here as a positional argument.
      positional.push_back(a);
    }
    return positional;
  }
};

// Adds help, completion and __complete only to a command that has children, and only where no
// child already answers to that name. It does not recurse, so only the command execute is called
// on gets them, and the findChild checks keep repeated executes from adding duplicates.
void Command::addHelpCommands() {
  if (children_.empty()) return;
  if (!findChild("help")) {
    auto help = std::make_unique<Command>();
    help->use = "help [command]";
    help->shortHelp = "Help about any command";
    help->longHelp = "Help provides help for any command in the application.\n"
                     "Simply type " + name() + " help [path to command] for full details.";
    help->args = arbitraryArgs();
    for (auto& c : children_)
      if (!c->hidden && help->example.empty()) help->example = "  " + name() + " help " + c->name();
    for (const HelpTopic& t : helpTopics) help->example += "\n  " + name() + " help " + t.name;
    // Completes the words after "help" by walking them down from the root; a word that names no
    // command yields no completions, and topics are offered only when no word has been typed yet.
    help->completeArgs = [](Command& self, const std::vector<std::string>& args, std::string_view) {
      Command* target = &self.root();
      for (auto& a : args) {
        target = target->findChild(a);
        if (!target) return Completions{};
      }
      Completions c;
      for (auto& child : target->commands())
        if (!child->hidden && child->name() != "help") c.values.push_back(child->name() + "\t" + child->shortHelp);
      if (args.empty())
        for (const HelpTopic& t : target->helpTopics) c.values.push_back(t.name + "\t" + t.shortHelp);
      return c;
    };
    // A single word is tried first as a root help topic, so a topic shadows a command of the same
    // name. Otherwise each word descends one level, and an unknown word fails with suggestions,
    // which include topics only when the miss is at the root.
    help->run = [](Command& self, const std::vector<std::string>& args) -> Result<void> {
      Command* target = &self.root();
      if (args.size() == 1)
        for (const HelpTopic& t : target->helpTopics)
          if (t.name == args[0]) {
            self.root().printHelpTopic(t, *self.io().out);
            return {};
          }
      for (auto& a : args) {
        Command* c = target->findChild(a);
        if (!c) {
          auto words = subcommandWords(*target);
          if (target == &self.root())
            for (const HelpTopic& t : target->helpTopics) words.push_back(t.name);
          return fail(base::Error(fmt::format("unknown help topic \"{}\"", fmt::join(args, " ")) +
                                  suggestionLines(suggestionsFor(a, words)) +
                                  fmt::format("\n\nRun '{} --help' for usage.", target->commandPath())));
        }
        target = c;
      }
      target->printHelp(*self.io().out);
      return {};
    };
    addCommand(std::move(help));
  }
  if (!findChild("completion")) {
    auto comp = std::make_unique<Command>();
    comp->use = "completion [bash|zsh|fish]";
    comp->shortHelp = "Generate the autocompletion script for the specified shell";
    comp->longHelp = "Generate the autocompletion script for " + name() +
                     " for the specified shell.\n\n"
                     "  bash: source <(" + name() + " completion bash)\n"
                     "  zsh:  source <(" + name() + " completion zsh)\n"
                     "  fish: " + name() + " completion fish | source";
    // exactArgs(1) guarantees that args[0] exists when run below is called.
    comp->args = exactArgs(1);
    comp->example = "  # For every new bash\n  " + name() + " completion bash > ~/.local/share/bash-completion/completions/" +
                    name() + "\n  # For this zsh only\n  source <(" + name() + " completion zsh)";
    comp->completeArgs = [](Command&, const std::vector<std::string>& args, std::string_view) {
      return args.empty() ? Completions{{"bash", "zsh", "fish"}} : Completions{};
    };
    comp->run = [](Command& self, const std::vector<std::string>& args) -> Result<void> {
      return writeCompletion(self.root(), args[0], *self.io().out);
    };
    addCommand(std::move(comp));
  }
  if (!findChild("__complete")) addCommand(newCompleteCmd());
}

namespace {

// An error in what was typed ends with how the command is typed, and where to read
// more.
base::Error withUsage(const Command& cmd, const base::Error& err) {
  // A command with visible subcommands shows "path [command]" instead of its own usage line; the
  // original error is kept as the cause.
  bool groups = std::any_of(cmd.commands().begin(), cmd.commands().end(), [](auto& c) { return !c->hidden; });
  std::string usage = groups ? cmd.commandPath() + " [command]" : cmd.usageLine();
  return base::Error::withCause(
      fmt::format("{}\n\nUsage: {}\nRun '{} --help' for more.", err.text(), usage, cmd.commandPath()), err);
}

}  // namespace

Result<void> Command::execute(const base::Context& ctx, base::IOStreams& io,
                              const std::vector<std::string>& argv) {
  // These are added before the tree is searched, so "help" and "--help" are found like any other
  // command or flag.
  addHelpCommands();
  addDefaultFlags();
  std::vector<std::string> args = argv;
  Command* cmd = CommandParser::find(*this, args);
  // Every command from the found one up to the root gets ctx and io, since hooks and help may run
  // on an ancestor; the pointers still refer to the caller's objects after execute returns.
  for (Command* c = cmd; c; c = c->parent_) {
    c->ctx_ = &ctx;
    c->io_ = &io;
  }
  auto parsed = CommandParser::parseFlags(*cmd, args);
  if (!parsed) return fail(withUsage(*cmd, parsed.error()));
  std::vector<std::string> positional = std::move(*parsed);
  // --help wins over --version and over the argument rule, but both are honoured only after flag
  // parsing succeeds, so "--bogus --help" fails with the unknown flag.
  if (cmd->helpFlag_) {
    cmd->printHelp(*io.out);
    return {};
  }
  if (cmd->versionFlag_) {
    *io.out << fmt::format("{} version {}\n", cmd->name(), cmd->version);
    return {};
  }
  // A command without its own rule takes no positional arguments.
  ArgsRule rule = cmd->args ? cmd->args : noArgs();
  if (auto ok = rule(*cmd, positional); !ok) return fail(withUsage(*cmd, ok.error()));
  // A command with no run prints its help and succeeds.
  if (!cmd->run) {
    cmd->printHelp(*io.out);
    return {};
  }
  // Only the nearest persistentPreRun, searching from the found command upward, runs, and it
  // receives the found command rather than the one that defined it; if it fails, run is not
  // called.
  for (Command* c = cmd; c; c = c->parent_) {
    if (c->persistentPreRun) {
      TESS_TRY_VOID(c->persistentPreRun(*cmd, positional));
      break;
    }
  }
  return cmd->run(*cmd, positional);
}

// ---- help --------------------------------------------------------------------------

namespace {

// Lines of `columns` cells at most: each row's text filled beside its label, the
// rest of the text in the label's column below it. Where that column leaves too
// little room, the text goes below the label, indented.
std::string labelledRows(const std::vector<std::pair<std::string, std::string>>& rows, int columns, int gap) {
  size_t width = 0;
  for (auto& [left, right] : rows) width = std::max(width, size_t(ui::cellWidth(left)));
  int textColumn = int(width) + gap;
  // When the text would have under 30 cells, every row's text goes on lines of its own indented by
  // 8: with 80 columns, a 55-cell label and a gap of 3, textColumn is 58, which leaves 22 cells,
  // so the text goes below.
  bool below = columns - textColumn < 30;
  std::string out;
  for (auto& [left, right] : rows) {
    int indent = below ? 8 : textColumn;
    auto lines = ui::wrapWords(right, columns - indent);
    out += left;
    size_t first = 0;
    if (!below && !lines.empty()) {
      // The padding is measured in display cells, not bytes, so labels with wide or multibyte
      // characters still line up.
      out += std::string(size_t(textColumn - ui::cellWidth(left)), ' ') + lines[0];
      first = 1;
    }
    out += "\n";
    for (size_t i = first; i < lines.size(); ++i) out += std::string(size_t(indent), ' ') + lines[i] + "\n";
  }
  return out;
}

// Sorts its own copy of the pointers by name and skips hidden flags; a flag without a shorthand is
// indented six spaces so that its "--" lines up with the "--" in "  -x, --".
std::string flagUsages(std::vector<Flag*> flags, int columns) {
  std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> rows;
  for (Flag* f : flags) {
    if (f->hidden) continue;
    auto [placeholder, usage] = f->placeholderAndUsage();
    std::string left = f->shorthand ? fmt::format("  -{}, --{}", f->shorthand, f->name)
                                    : fmt::format("      --{}", f->name);
    if (!placeholder.empty()) left += " " + placeholder;
    if (!f->defaultText.empty()) usage += " (default " + f->defaultText + ")";
    rows.emplace_back(std::move(left), std::move(usage));
  }
  return labelledRows(rows, columns, 3);
}

// Where the text of an indented line starts: after the first run of two or more
// spaces that follows its first word (a table's second column), else after its
// indentation.
size_t textColumn(std::string_view line) {
  size_t lead = line.find_first_not_of(' ');
  if (lead == std::string_view::npos) return line.size();
  // For "  tess login", which has no double space, the result is 2; for a blank line it is the
  // line's length.
  if (size_t gap = line.find("  ", lead); gap != std::string_view::npos)
    if (size_t text = line.find_first_not_of(' ', gap); text != std::string_view::npos) return text;
  return lead;
}

// An indented row (an example, a table row, with the lines that continue it) on
// lines of its own: as written where it fits, else filled in the column its text
// starts in, or below its first column, indented further, when that leaves too
// little room.
std::string indentedRow(std::string_view row, std::string_view continued, int columns) {
  // A row that fits and has no continuation lines is kept exactly as written.
  if (continued.empty() && ui::cellWidth(row) <= columns) return std::string(row) + "\n";
  size_t lead = row.find_first_not_of(' ');
  size_t column = textColumn(row);
  std::string out(row.substr(0, column));
  int indent = ui::cellWidth(out);
  // When the text column leaves fewer than 20 cells, the row's first column goes on a line of its
  // own with trailing spaces trimmed, and the text wraps below it, indented 4 past the row's
  // indentation.
  if (column > lead && indent > columns - 20) {
    out = std::string(row.substr(0, row.find_last_not_of(' ', column - 1) + 1)) + "\n";
    indent = int(lead) + 4;
    out += std::string(size_t(indent), ' ');
  }
  // The row's text and its continuation lines are joined with a space and wrapped as one.
  auto lines = ui::wrapWords(std::string(row.substr(column)) + " " + std::string(continued), columns - indent);
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? std::string(size_t(indent), ' ') : "") + lines[i] + "\n";
  return out;
}

// Prose filled to the width: paragraphs of running lines are filled anew; an
// indented row keeps lines of its own, and a line indented to its text column
// continues it.
std::string filledText(std::string_view text, int columns) {
  std::string out, paragraph, row, continued;
  // Emits the pending paragraph, then the pending row; starting either one flushes the other, so
  // at most one is pending at a time.
  auto flush = [&] {
    for (auto& l : ui::wrapWords(paragraph, columns)) out += l + "\n";
    paragraph.clear();
    if (!row.empty()) out += indentedRow(row, continued, columns);
    row.clear();
    continued.clear();
  };
  size_t start = 0;
  // Runs until start reaches the size, so a text ending in '\n' yields a final empty line and an
  // extra newline, and an empty text yields a single newline.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) {
      flush();
      out += "\n";
    } else if (line.front() != ' ') {
      if (!row.empty()) flush();
      paragraph += (paragraph.empty() ? "" : " ") + std::string(line);
    } else if (!row.empty() && textColumn(row) > row.find_first_not_of(' ') &&
               line.find_first_not_of(' ') == textColumn(row)) {
      continued += (continued.empty() ? "" : " ") + std::string(line.substr(textColumn(row)));
    } else {
      flush();
      row = line;
    }
  }
  flush();
  return out;
}

// Examples as written, their comments filled to the width; a command stays whole
// on its line, so that it copies as one.
std::string examplesText(std::string_view examples, int columns) {
  std::string out;
  size_t start = 0;
  while (start <= examples.size()) {
    size_t end = examples.find('\n', start);
    if (end == std::string_view::npos) end = examples.size();
    std::string_view line = examples.substr(start, end - start);
    start = end + 1;
    size_t hash = line.find_first_not_of(' ');
    // Only comment lines wider than the width are refilled; the prefix of indentation, '#' and the
    // character after it is repeated on each wrapped line.
    if (hash != std::string_view::npos && line[hash] == '#' && ui::cellWidth(line) > columns) {
      std::string prefix(line.substr(0, hash + 2));
      for (auto& l : ui::wrapWords(line.substr(hash + 1), columns - int(prefix.size()))) out += prefix + l + "\n";
    } else {
      out += std::string(line) + "\n";
    }
  }
  // Drops the newline added after the last line; printHelp's next section supplies its own line
  // breaks.
  out.pop_back();
  return out;
}

}  // namespace

// Combines the parent's path with this command's whole use string: use "deploy [dir]" under the
// root "tess" gives "tess deploy [dir] [flags]".
std::string Command::usageLine() const {
  std::string rest;
  auto sp = use.find(' ');
  if (sp != std::string::npos) rest = use.substr(sp);
  std::string line = (parent_ ? parent_->commandPath() + " " : "") + name() + rest;
  return line + " [flags]";
}

// A positive columns argument wins; otherwise the width comes from the output display, when io_ is
// set and the display reports one, else it is 80.
int Command::helpColumns(int columns) const {
  if (columns <= 0 && io_) {
    auto d = io_->outDisplay();
    if (d.columns) columns = d.columns();
  }
  return columns > 0 ? columns : 80;
}

void Command::printHelpTopic(const HelpTopic& topic, std::ostream& out, int columns) {
  columns = helpColumns(columns);
  if (!topic.intro.empty()) out << filledText(topic.intro, columns) << "\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (auto& [term, meaning] : topic.entries) rows.emplace_back("  " + term, meaning);
  out << labelledRows(rows, columns, 3);
}

void Command::printHelp(std::ostream& out, int columns) {
  // Makes sure --help and --version are listed even when help is printed for a command before
  // execute has added them.
  addDefaultFlags();
  columns = helpColumns(columns);
  const std::string& text = longHelp.empty() ? shortHelp : longHelp;
  if (!text.empty()) out << filledText(text, columns) << "\n";
  std::vector<Command*> visible;
  for (auto& c : children_)
    if (!c->hidden) visible.push_back(c.get());
  std::sort(visible.begin(), visible.end(), [](Command* a, Command* b) { return a->name() < b->name(); });

  out << "Usage:";
  if (run) out << "\n  " << usageLine();
  if (!visible.empty()) out << "\n  " << commandPath() << " [command]";
  if (!aliases.empty()) out << "\n\nAliases:\n  " << name() << ", " << fmt::format("{}", fmt::join(aliases, ", "));
  if (!example.empty()) out << "\n\nExamples:\n" << examplesText(example, columns);
  if (!visible.empty()) {
    // Command names are padded to at least 11 characters, or to the longest visible name, ahead of
    // the one-space gap.
    size_t pad = 11;
    for (Command* c : visible) pad = std::max(pad, c->name().size());
    std::vector<std::pair<std::string, std::string>> rows;
    for (Command* c : visible) rows.emplace_back("  " + c->name() + std::string(pad - c->name().size(), ' '), c->shortHelp);
    std::string list = labelledRows(rows, columns, 1);
    // The list's final newline is dropped because the sections below start with their own.
    list.pop_back();
    out << "\n\nAvailable Commands:\n" << list;
  }
  std::vector<Flag*> local;
  for (auto& f : local_.all()) local.push_back(f.get());
  for (auto& f : persistent_.all()) local.push_back(f.get());
  if (!local.empty()) out << "\n\nFlags:\n" << flagUsages(local, columns);
  auto inherited = inheritedFlags();
  // Global Flags lists only the inherited flags that no local or persistent flag of this command
  // shadows; hidden ones are skipped later by flagUsages.
  std::erase_if(inherited, [&](Flag* f) { return local_.lookup(f->name) || persistent_.lookup(f->name); });
  // A section that follows Flags needs one "\n", since flagUsages ends its last row with a
  // newline; one that follows Usage, Examples or Available Commands, which do not, needs two.
  if (!inherited.empty()) out << (local.empty() ? "\n\n" : "\n") << "Global Flags:\n" << flagUsages(inherited, columns);
  if (!helpTopics.empty()) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const HelpTopic& t : helpTopics) rows.emplace_back("  " + name() + " help " + t.name, t.shortHelp);
    out << (local.empty() && inherited.empty() ? "\n\n" : "\n") << "Additional help topics:\n"
        << labelledRows(rows, columns, 3);
  }
  if (!visible.empty()) {
    out << (local.empty() && inherited.empty() && helpTopics.empty() ? "\n\n" : "\n");
    out << "Use \"" << commandPath() << " [command] --help\" for more information about a command.\n";
  } else if (local.empty() && inherited.empty()) {
    out << "\n";
  }
}

}  // namespace tess::cli
