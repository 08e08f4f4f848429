// The command framework: a tree of commands with persistent and local flags,
// shorthand letters, "was this flag given" (changed), argument-count rules, the
// position of "--", aliases, generated help, and the help and completion commands.
//
// Parsing follows the conventions users know from Go tools: persistent flags of a
// command apply to it and every command below it and may stand before or after the
// subcommand's name; local flags belong to one command alone; flags and positional
// arguments may be interleaved; "--" ends flag parsing. The framework prints nothing
// about a failure: errors go back to the entry, which prints them once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/iostreams.h"

namespace tess::cli {

using base::Result;

class Command;

// Where a flag's value goes. An optional target stays empty unless the flag is given,
// so a command's options record itself says whether a value came from the command
// line (and a project-file default may apply) without asking for the flag by name.
// What a shell may offer for the word under the cursor.
struct Completions {
  std::vector<std::string> values;  // "value", or "value\tdescription"
  bool files = false;               // nothing better to offer: the shell's file names
};
// Given the command on the line, its positional arguments so far and the word being
// completed. Sources that ask the disk or the network stay quiet and bounded.
using CompleteFunc =
    std::function<Completions(Command& cmd, const std::vector<std::string>& args, std::string_view toComplete)>;

using FlagTarget = std::variant<bool*, std::optional<bool>*, std::string*, std::optional<std::string>*,
                                std::vector<std::string>*, int*>;

struct Flag {
  enum class Kind { Bool, String, StringList, Int };
  std::string name;
  char shorthand = 0;
  std::string usage;
  FlagTarget target;
  std::string defaultText;   // shown in help when not empty
  bool changed = false;      // given on the command line
  bool hidden = false;
  // Int flags: the values accepted, both ends included; unset means any int.
  std::optional<std::pair<int, int>> range;
  bool pathValue = false;    // the value names a file: completed with file names
  CompleteFunc completeValue;

  Kind kind() const;
  bool takesValue() const { return kind() != Kind::Bool; }
  Result<void> set(const std::string& value);
  std::string typeName() const;
  // What help shows after the flag's name, and its help text as shown: the first
  // backquoted word of a value flag's text names the value ("the `answer` to give" shows
  // "--on-interrupt answer" and "the answer to give"), else the value's type.
  std::pair<std::string, std::string> placeholderAndUsage() const;
};

class FlagSet {
public:
  Flag& boolVar(bool* p, std::string name, char shorthand, bool def, std::string usage);
  // Empty until given.
  Flag& boolVar(std::optional<bool>* p, std::string name, char shorthand, std::string usage);
  Flag& stringVar(std::string* p, std::string name, char shorthand, std::string def, std::string usage);
  // Empty until given.
  Flag& stringVar(std::optional<std::string>* p, std::string name, char shorthand, std::string usage);
  Flag& stringListVar(std::vector<std::string>* p, std::string name, char shorthand,
                      std::vector<std::string> def, std::string usage);
  Flag& intVar(int* p, std::string name, char shorthand, int def, std::string usage);

  Flag* lookup(std::string_view name);
  Flag* lookupShort(char c);
  const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }

private:
  Flag& add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> flags_;
};

using ArgsRule = std::function<Result<void>(const Command&, const std::vector<std::string>&)>;
ArgsRule noArgs();
ArgsRule exactArgs(int n);
ArgsRule maximumNArgs(int n);
ArgsRule rangeArgs(int min, int max);
ArgsRule arbitraryArgs();

using RunFunc = std::function<Result<void>(Command&, const std::vector<std::string>&)>;

// A page of help about no one command (`tess help environment`): a paragraph, then
// terms and what each means. The manual pages carry it as the section manSection.
struct HelpTopic {
  std::string name;  // "environment"
  std::string shortHelp;
  std::string intro;
  std::vector<std::pair<std::string, std::string>> entries;
  std::string manSection;  // "ENVIRONMENT"; empty: not in the manual pages
};

class Command {
public:
  std::string use;       // "deploy", "apps [filter]": the first word is the name
  std::string shortHelp;
  std::string longHelp;
  std::string example;
  std::string version;   // root only: enables --version/-v
  std::vector<std::string> aliases;
  ArgsRule args;         // unset: no positional arguments are accepted
  RunFunc run;           // unset: the command only groups others (prints its help)
  // Runs before the chosen command's run, from the nearest command that has one.
  RunFunc persistentPreRun;
  bool hidden = false;
  // Every argument is positional, "--flags" included (the completion entry point).
  bool disableFlagParsing = false;
  // Values for the next positional argument; unset offers nothing.
  CompleteFunc completeArgs;
  // The root's: pages `help` shows besides the commands' own.
  std::vector<HelpTopic> helpTopics;

  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string name() const;
  std::string commandPath() const;  // "tess token create"
  Command* parent() const { return parent_; }
  Command& root();
  Command* addCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& commands() const { return children_; }
  Command* findChild(std::string_view nameOrAlias) const;

  FlagSet& flags() { return local_; }
  FlagSet& persistentFlags() { return persistent_; }
  // Any flag that applies to this command: local, persistent, or inherited.
  Flag* flag(std::string_view name);
  // Whether the named flag was given on the command line.
  bool changed(std::string_view name);
  // Any flag that applies to this command, by its shorthand letter.
  Flag* shorthandFlag(char c);
  // The flags that apply to this command and are not hidden, each name once:
  // local, persistent, then inherited.
  std::vector<Flag*> visibleFlags();

  // Number of positional arguments before "--", or -1 when there was none.
  int argsLenAtDash() const { return argsLenAtDash_; }

  // Valid while the command runs.
  const base::Context& context() const { return *ctx_; }
  base::IOStreams& io() const { return *io_; }

  // Parses argv (without the program name) from this, the root, and runs the chosen
  // command.
  Result<void> execute(const base::Context& ctx, base::IOStreams& io,
                       const std::vector<std::string>& argv);

  // The help, filled to `columns` (0: the width of the terminal standard output
  // shows, else 80).
  void printHelp(std::ostream& out, int columns = 0);
  void printHelpTopic(const HelpTopic& topic, std::ostream& out, int columns = 0);
  std::string usageLine() const;

private:
  friend struct CommandParser;
  std::vector<Flag*> inheritedFlags();
  int helpColumns(int columns) const;
  void addDefaultFlags();
  void addHelpCommands();

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet local_;
  FlagSet persistent_;
  bool helpFlag_ = false;
  bool versionFlag_ = false;
  int argsLenAtDash_ = -1;
  const base::Context* ctx_ = nullptr;
  base::IOStreams* io_ = nullptr;
};

// Writes a completion script for the tree below root: "bash", "zsh" or "fish". The
// scripts ask the hidden `__complete` command, which answers with completeWords.
Result<void> writeCompletion(Command& root, std::string_view shell, std::ostream& out);

// The candidates for the last of words (the words after the program name, the last
// one being completed, possibly empty). Flags on the line are parsed into their
// targets on the way, so sources see the options in effect.
Completions completeWords(Command& root, std::vector<std::string> words);

// The hidden `__complete` command: one candidate a line, then ":files" or ":nofiles".
std::unique_ptr<Command> newCompleteCmd();
// A completion source left work running past its time: `__complete` ends the process
// at once after answering rather than wait for it.
void abandonCompletionWork();

}  // namespace tess::cli
