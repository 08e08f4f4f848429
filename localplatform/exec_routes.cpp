// Sessions inside a running service's container, over a WebSocket speaking the exec
// frame protocol. Nothing here runs a program: the command a client names is looked
// up among a few built-ins that imitate a container well enough to use and test:
//
//   echo WORDS    cat (standard input back)    cat FILE...    ls [DIR]    env
//   exit N        sleep SECONDS                stty size       true        false
//   sh | /bin/sh  (reads lines and runs these built-ins; sh -c LINE runs one)
//   drop          (the connection breaks without an exit status, as when a container dies)
//   exit-then-echo N WORDS  (the exit status first, output after it)
//
// `ls` and `cat FILE` read the service's synced overlay as the container's file
// system: an absolute path from its root, a relative one from the working
// directory, which is the root of the service's last sync ("/" before any). With `tty=1`
// the session behaves like a terminal: one output stream, input echoed, Enter sent
// as carriage return, Ctrl-C a byte that interrupts the built-in reading input.
// Every session is recorded (frames received, resizes, exit and close codes) for
// tests, under "execSessions" in the state.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/text_format.h"
#include "localplatform/applications.h"
#include "localplatform/deployment_services.h"
#include "localplatform/revisions.h"
#include "localplatform/routes.h"

namespace tess::localplatform {

namespace {

namespace fs = std::filesystem;

constexpr int kGone = -1;  // the client went away

std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  bool in = false;
  char quote = 0;
  for (char c : line) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        cur += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      in = true;
    } else if (c == ' ' || c == '\t') {
      if (in) words.push_back(cur);
      cur.clear();
      in = false;
    } else {
      cur += c;
      in = true;
    }
  }
  if (in) words.push_back(cur);
  return words;
}

// The path inside the overlay an argument names, absolute from the container's
// root and relative from `workdir`; none when it would leave the overlay.
std::optional<fs::path> insideOverlay(const fs::path& overlay, const fs::path& workdir, const std::string& arg) {
  fs::path rel = arg.starts_with("/") ? fs::path(arg).relative_path() : workdir / arg;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(overlay, ec);
  if (ec) return std::nullopt;
  fs::path full = fs::weakly_canonical(overlay / rel, ec);
  if (ec) return std::nullopt;
  fs::path inside = full.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return full;
}

class ExecRun {
public:
  ExecRun(WebSocketPeer& peer, Reply& rep, bool tty, int cols, int rows, fs::path overlay, fs::path workdir,
          std::vector<std::string> env)
      : peer_(peer), rep_(rep), tty_(tty), cols_(cols), rows_(rows), overlay_(std::move(overlay)),
        workdir_(std::move(workdir)), env_(std::move(env)) {}

  // Runs the command and ends the session; the status sent, or kGone.
  int run(const std::vector<std::string>& argv) {
    int code = command(argv);
    if (code == kGone || exitSent_) return code;
    sendExit(code);
    peer_.close(1000);
    return code;
  }

  Json record() const {
    Json resizes = Json::array();
    for (auto& [c, r] : resizes_) resizes.push_back({{"cols", c}, {"rows", r}});
    return Json{{"stdinFrames", stdinFrames_}, {"endOfInput", endOfInput_}, {"resizes", resizes},
                {"textMessages", textMessages_}, {"closeCode", peer_.closeCode()}};
  }

private:
  // One message from the client; false when it is gone.
  bool pull() {
    auto msg = peer_.read();
    if (!msg) {
      gone_ = true;
      return false;
    }
    if (!msg->binary) {
      ++textMessages_;
      return true;
    }
    if (msg->data.empty()) return true;
    std::string_view payload = std::string_view(msg->data).substr(1);
    switch (msg->data[0]) {
      case 0:
        stdinFrames_.push_back(payload.size());
        in_ += payload;
        break;
      case 1: {
        auto j = nlohmann::json::parse(payload, nullptr, false);
        if (j.is_object() && j["cols"].is_number_integer() && j["rows"].is_number_integer()) {
          cols_ = j["cols"].get<int>();
          rows_ = j["rows"].get<int>();
          resizes_.emplace_back(cols_, rows_);
        }
        break;
      }
      case 2:
        ++endOfInput_;
        eof_ = true;
        break;
      default:
        break;
    }
    return true;
  }

  void write(uint8_t kind, std::string_view text) {
    if (text.empty() || gone_) return;
    std::string msg(1, static_cast<char>(tty_ ? 1 : kind));
    if (tty_) {
      // A terminal turns line feeds into carriage return and line feed.
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) msg += '\r';
        msg += text[i];
      }
    } else {
      msg += text;
    }
    if (!peer_.writeBinary(msg)) gone_ = true;
  }
  void out(std::string_view t) { write(1, t); }
  void err(std::string_view t) { write(2, t); }

  void sendExit(int code) {
    if (gone_) return;
    exitSent_ = true;
    if (!peer_.writeBinary(std::string(1, '\x03') + Json{{"code", code}}.dump())) gone_ = true;
  }

  // A line of input; none at end of input, when the client went away, or (on a
  // terminal) at Ctrl-C, which sets interrupted_.
  std::optional<std::string> readLine() {
    interrupted_ = false;
    std::string line;
    for (;;) {
      while (!in_.empty()) {
        char c = in_.front();
        in_.erase(0, 1);
        if (!tty_) {
          if (c == '\n') return line;
          line += c;
          continue;
        }
        if (c == '\r' || c == '\n') {
          out("\n");
          return line;
        }
        if (c == '\x03') {
          out("^C\n");
          interrupted_ = true;
          return std::nullopt;
        }
        if (c == '\x04' && line.empty()) return std::nullopt;
        if (c == '\x7f' || c == '\b') {
          if (!line.empty()) {
            line.pop_back();
            out("\b \b");
          }
          continue;
        }
        line += c;
        out(std::string_view(&c, 1));
      }
      if (eof_) {
        if (!line.empty()) return line;
        return std::nullopt;
      }
      if (!pull()) return std::nullopt;
    }
  }

  int catInput() {
    for (;;) {
      if (!in_.empty()) {
        std::string chunk;
        chunk.swap(in_);
        if (tty_) {
          auto stop = chunk.find_first_of("\x03\x04");
          if (stop != std::string::npos) {
            bool interrupt = chunk[stop] == '\x03';
            out(chunk.substr(0, stop));
            if (interrupt) out("^C\n");
            return interrupt ? 130 : 0;
          }
        }
        out(chunk);
      }
      if (gone_) return kGone;
      if (eof_) return 0;
      if (!pull()) return kGone;
    }
  }

  int catFiles(const std::vector<std::string>& files) {
    int status = 0;
    for (auto& f : files) {
      auto p = insideOverlay(overlay_, workdir_, f);
      std::ifstream in;
      if (p && fs::is_regular_file(*p)) in.open(*p, std::ios::binary);
      if (!in.is_open()) {  // a stream never opened is still "good"
        err(fmt::format("cat: {}: No such file or directory\n", f));
        status = 1;
        continue;
      }
      std::ostringstream ss;
      ss << in.rdbuf();
      out(ss.str());
    }
    return status;
  }

  int ls(const std::vector<std::string>& args) {
    std::string target;
    for (auto& a : args)
      if (!a.starts_with("-")) target = a;
    auto dir = insideOverlay(overlay_, workdir_, target.empty() ? "." : target);
    std::error_code ec;
    if (!dir || (!target.empty() && !fs::exists(*dir, ec))) {
      err(fmt::format("ls: cannot access '{}': No such file or directory\n", target));
      return 2;
    }
    if (fs::is_regular_file(*dir, ec)) {
      out(target + "\n");
      return 0;
    }
    std::vector<std::string> names;
    for (auto it = fs::directory_iterator(*dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      names.push_back(it->path().filename().string() + (it->is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    for (auto& n : names) out(n + "\n");
    return 0;
  }

  int shell() {
    int last = 0;
    for (;;) {
      if (tty_) out("$ ");
      auto line = readLine();
      if (gone_) return kGone;
      if (!line) {
        if (interrupted_) {
          last = 130;
          continue;
        }
        return last;
      }
      auto words = splitWords(*line);
      if (words.empty()) continue;
      if (words[0] == "exit") return words.size() > 1 ? exitStatus(words[1]) : last;
      last = command(words);
      if (last == kGone || exitSent_) return last;
    }
  }

  static int exitStatus(const std::string& word) {
    try {
      return std::stoi(word) & 0xff;
    } catch (const std::exception&) {
      return 2;
    }
  }

  int command(const std::vector<std::string>& argv) {
    const std::string& name = argv.at(0);
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    auto joined = [&](size_t from) {
      std::string s;
      for (size_t i = from; i < args.size(); ++i) s += (i > from ? " " : "") + args[i];
      return s;
    };
    if (name == "echo") {
      out(joined(0) + "\n");
      return 0;
    }
    if (name == "cat") return args.empty() ? catInput() : catFiles(args);
    if (name == "ls") return ls(args);
    if (name == "env") {
      for (auto& e : env_) out(e + "\n");
      if (tty_) out("TERM=xterm-256color\n");
      return 0;
    }
    if (name == "exit") return args.empty() ? 0 : exitStatus(args[0]);
    if (name == "true") return 0;
    if (name == "false") return 1;
    if (name == "sleep") {
      double secs = 0;
      try {
        secs = args.empty() ? 0 : std::stod(args[0]);
      } catch (const std::exception&) {
        err(fmt::format("sleep: invalid time interval '{}'\n", args[0]));
        return 1;
      }
      auto d = std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(std::clamp(secs, 0.0, 86400.0)));
      return rep_.wait(d) ? 0 : kGone;
    }
    if (name == "stty") {
      if (args != std::vector<std::string>{"size"}) {
        err("stty: only `stty size` is available here\n");
        return 1;
      }
      if (!tty_) {
        err("stty: 'standard input': Inappropriate ioctl for device\n");
        return 1;
      }
      out(fmt::format("{} {}\n", rows_, cols_));
      return 0;
    }
    if (name == "sh" || name == "/bin/sh" || name == "bash" || name == "/bin/bash") {
      if (!args.empty() && args[0] == "-c") {
        auto words = splitWords(args.size() > 1 ? args[1] : "");
        return words.empty() ? 0 : command(words);
      }
      return shell();
    }
    if (name == "drop") {
      rep_.drop();
      gone_ = true;
      return kGone;
    }
    if (name == "exit-then-echo") {
      sendExit(args.empty() ? 0 : exitStatus(args[0]));
      out(joined(1) + "\n");
      peer_.close(1000);
      return 0;
    }
    err(fmt::format("sh: 1: {}: not found\n", name));
    return 127;
  }

  WebSocketPeer& peer_;
  Reply& rep_;
  bool tty_;
  int cols_, rows_;
  fs::path overlay_;
  fs::path workdir_;  // relative to overlay_
  std::vector<std::string> env_;
  std::string in_;
  bool eof_ = false, gone_ = false, interrupted_ = false, exitSent_ = false;
  std::vector<size_t> stdinFrames_;
  std::vector<std::pair<int, int>> resizes_;
  int endOfInput_ = 0, textMessages_ = 0;
};

int intQuery(const Request& req, std::string_view key) {
  try {
    return std::stoi(req.queryValue(key).value_or("0"));
  } catch (const std::exception&) {
    return 0;
  }
}

void openSession(State& s, Request& req, Reply& rep) {
  const std::string& appSlug = req.params.at("app");
  const std::string& deployment = req.params.at("deployment");
  const std::string& service = req.params.at("service");
  std::string org = req.queryValue("org").value_or("");
  std::string task = req.queryValue("task").value_or("");

  auto target = runningService(s, req, org, "sessions need");
  if (!target) return sendJSON(rep, target.error().status, target.error().body);
  const std::string& appOrg = target->org;
  const Json& rev = target->revision;
  std::string container = sha256Hex(rev.value("id", "") + "/" + service).substr(0, 12);
  if (!task.empty() && !container.starts_with(task))
    return sendError(rep, 404, fmt::format("no container of {} starts with {}", base::quote(service), base::quote(task)));

  std::vector<std::string> argv;
  for (auto& [k, v] : req.query)
    if (k == "cmd") argv.push_back(v);
  if (argv.empty()) argv.push_back("/bin/sh");
  bool tty = req.queryValue("tty").value_or("0") == "1";

  auto peer = rep.acceptWebSocket();
  if (!peer) {
    if (!rep.answered()) sendError(rep, 400, "this endpoint speaks WebSocket only: send an upgrade request");
    return;
  }
  ExecRun run(*peer, rep, tty, intQuery(req, "cols"), intQuery(req, "rows"),
              overlayDir(s, appOrg, appSlug, deployment, service),
              s.read([&](const Json& doc) { return lastSyncRoot(doc, appOrg, appSlug, deployment, service); }),
              {"HOSTNAME=" + container, "HOME=/root", "PATH=/usr/local/bin:/usr/bin:/bin",
               "TESS_APPLICATION=" + appSlug, "TESS_DEPLOYMENT=" + deployment, "TESS_SERVICE=" + service});
  int code = run.run(argv);
  Json rec = run.record();
  rec["target"] = req.target;
  rec["exitCode"] = code == kGone ? Json(nullptr) : Json(code);
  // Memory holds the change; a save that failed is made by the next write.
  (void)s.write([&](Json& doc) {
    if (!doc["execSessions"].is_array()) doc["execSessions"] = Json::array();
    doc["execSessions"].push_back(rec);
    while (doc["execSessions"].size() > 50) doc["execSessions"].erase(0);
  });
}

}  // namespace

void registerExecRoutes(Router& r, State& s) {
  r.add("GET", "/cli/applications/{app}/deployments/{deployment}/services/{service}/exec",
        [&s](Request& req, Reply& rep) { openSession(s, req, rep); });
  r.add(
      "GET", "/_admin/exec-sessions",
      [&s](Request&, Reply& rep) {
        Json out = s.read([](const Json& doc) { return doc.value("execSessions", Json::array()); });
        sendJSON(rep, 200, Json{{"sessions", out}});
      },
      Access::Admin);
}

}  // namespace tess::localplatform
