/*
 * Turns the --cpus, --memory and --reset flags of tess resize into a resize request, sends it for
 * one service of one deployment, and prints the platform's answer. Flag text is checked and
 * converted first: cores become nanocores, and sizes become bytes counted in powers of 1024. So a
 * bad flag fails before the application, deployment or client are looked at. A failed call goes
 * through explainResizeFailure, and also through withDeploymentOrServiceNames when the platform
 * found no such name. cpuText formats the before value, the after value and the allowed range
 * alike.
 */
#include "cli/commands/resize_cmd.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <regex>

#include "base/text_format.h"
#include "base/trim_space.h"
#include "cli/commands/commands.h"
#include "cli/commands/dollars.h"
#include "cli/commands/human_bytes.h"
#include "cli/framework/environment.h"
#include "cli/commands/known_names.h"
#include "cli/commands/resolve.h"
#include "ui/safe_text.h"

namespace tess::cli {

namespace {

// A decimal number, exponent allowed; "nan" and "inf" parse, and are refused by the caller.
std::optional<double> parseDecimal(std::string_view s) {
  // One leading plus is dropped because std::from_chars accepts a minus sign but not a plus. A
  // second plus, or nothing after the first, is refused, so "+2" parses and "++2" and "+" do not.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double v = 0;
  // The general format takes fixed or exponent notation. A value out of range for double, such as
  // 1e999, sets ec, so it counts as not a number.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // Trailing text makes the whole string fail rather than parsing a prefix, so "2x" is refused.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The shortest digits that read back as v, written without an exponent.
std::string plainDecimal(double v) {
  // fmt writes the shortest form that reads back as v, and that form can use an exponent, for
  // example 1.5e-07. The rest of the function only rewrites that case.
  std::string shortest = fmt::format("{}", v);
  auto e = shortest.find('e');
  if (e == std::string::npos) return shortest;
  int exp = std::stoi(shortest.substr(e + 1));
  std::string mantissa = shortest.substr(0, e);
  bool negative = !mantissa.empty() && mantissa.front() == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  int point = 0;  // digits before the point in the mantissa
  for (char c : mantissa) {
    if (c == '.') continue;
    digits += c;
  }
  // Where the point goes in the result: its place in the mantissa (the mantissa's length when it
  // has no point), moved by the exponent. For 1.5e-07 the digits are "15" and the point is 1 + -7
  // = -6, so the first branch below gives "0." then six zeros then "15", that is 0.00000015.
  point = static_cast<int>(mantissa.find('.') == std::string::npos ? mantissa.size() : mantissa.find('.')) + exp;
  std::string out;
  // There are three layouts. All digits go after the point with zeros padded in front, or all
  // digits go before it with zeros padded after (1.5e+20 gives 15 and nineteen zeros), or the
  // point falls inside the digits.
  if (point <= 0)
    out = "0." + std::string(-point, '0') + digits;
  else if (point >= static_cast<int>(digits.size()))
    out = digits + std::string(point - digits.size(), '0');
  else
    out = digits.substr(0, point) + "." + digits.substr(point);
  // The sign was taken off before the digits were collected, and it goes back on only here.
  return negative ? "-" + out : out;
}

}  // namespace

base::Result<int64_t> parseCPUs(std::string_view text) {
  // Whitespace around the number is trimmed, but every message quotes the text exactly as given.
  auto v = parseDecimal(base::trimSpace(text));
  // NaN and infinity get through from_chars and are refused here, with the same wording as text
  // that does not parse.
  if (!v || std::isnan(*v) || std::isinf(*v))
    return base::failf("--cpus {} is not a number of cores, such as 0.5 or 2", base::quote(text));
  // Zero and every negative value stop here, minus zero included.
  if (*v <= 0) return base::failf("--cpus {} must be more than zero", base::quote(text));
  // The ceiling of a million cores keeps the nanocore count at 1e15 at most, well inside int64_t.
  if (*v > 1'000'000) return base::failf("--cpus {} is too large", base::quote(text));
  // The value is rounded to the nearest nanocore, halves away from zero. 0.0000000005 becomes 0.5
  // and then 1. 0.0000000001 becomes 0 and is refused as too small by the next check.
  double nanos = std::round(*v * 1e9);
  if (nanos <= 0) return base::failf("--cpus {} is too small", base::quote(text));
  return static_cast<int64_t>(nanos);
}

base::Result<int64_t> parseMemory(std::string_view text) {
  // Lowercasing the copy lets one pattern accept M, m, MiB and mb alike.
  std::string s(base::trimSpace(text));
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The pattern takes unsigned digits with an optional fraction, then optional whitespace, then
  // either k, m or g with an optional i and b, or a lone b. Signs, exponents and other units such
  // as T do not match.
  static const std::regex size(R"(^(\d+(?:\.\d+)?)[ \t\n\f\r]*([kmg]i?b?|b)?$)");
  std::smatch m;
  if (!std::regex_match(s, m, size)) return base::failf("--memory {} is not a size, such as 512M or 2G", base::quote(text));
  double number = std::stod(m[1].str());
  double multiplier = 1;
  std::string unit = m[2].str();
  // No unit and a plain b both mean bytes. Otherwise only the first letter counts, so 512M, 512MiB
  // and 512MB are all 536870912 bytes.
  if (!unit.empty() && unit != "b") {
    switch (unit.front()) {
      case 'k': multiplier = 1024.0; break;
      case 'm': multiplier = 1024.0 * 1024; break;
      case 'g': multiplier = 1024.0 * 1024 * 1024; break;
    }
  }
  // For 0.5g this is 0.5 times 1073741824, which is 536870912.
  double bytes = number * multiplier;
  // Anything below one byte is refused before rounding. So 0.4 fails here, while 1.5 passes and
  // rounds to 2.
  if (bytes < 1) return base::failf("--memory {} must be more than zero", base::quote(text));
  // The ceiling is 2^62 bytes, which a double holds exactly. 2^62 itself is accepted and anything
  // above it is refused.
  if (bytes > 4611686018427387904.0) return base::failf("--memory {} is too large", base::quote(text));
  return static_cast<int64_t>(std::round(bytes));
}

base::Result<client::ResizeRequest> buildResizeRequest(const std::string& cpus, const std::string& memory,
                                                       bool reset) {
  client::ResizeRequest r;
  // --reset stands alone, and the request then carries only the reset mark.
  if (reset) {
    if (!cpus.empty() || !memory.empty())
      return base::failf("--reset restores the compose file's limits and can't be combined with --cpus or --memory");
    r.reset = true;
    return r;
  }
  // Without --reset, at least one limit must be given.
  if (cpus.empty() && memory.empty()) return base::failf("nothing to change: pass --cpus, --memory, or --reset");
  // CPU is parsed before memory, so when both flags are bad only the CPU error is reported. A flag
  // left empty leaves its field unset.
  if (!cpus.empty()) r.cpuNanos = TESS_TRY(parseCPUs(cpus));
  if (!memory.empty()) r.memoryBytes = TESS_TRY(parseMemory(memory));
  return r;
}

std::string cpuText(std::optional<int64_t> nanos) {
  if (!nanos) return "unlimited";
  // Nanocores go back to cores and are written without an exponent. 1 becomes 0.000000001 CPU, and
  // 10000000 becomes 0.01 CPU.
  return plainDecimal(static_cast<double>(*nanos) / 1e9) + " CPU";
}

namespace {

std::string memoryText(std::optional<int64_t> bytes) { return bytes ? humanBytes(*bytes) : "unlimited"; }

}  // namespace

void printResize(std::ostream& out, const std::string& app, const client::Resize& r, bool reset) {
  // The deployment and service names come from the platform's answer, so the whole name goes
  // through safeText before printing.
  std::string name = ui::safeText(fmt::format("{}/{}/{}", app, r.deployment, r.service));
  // An unchanged answer gets the first headline even with --reset. Only a change is told apart as
  // a reset or a resize.
  if (!r.changed)
    out << fmt::format("{} already runs at these limits. Nothing changed.\n", name);
  else if (reset)
    out << fmt::format("Reset {} to the compose file's limits. Its tasks are restarting.\n", name);
  else
    out << fmt::format("Resized {}. Its tasks are restarting.\n", name);
  // Each limit is shown as a from value and a to value; an unset side prints as unlimited.
  out << fmt::format("  cpu     {} \u2192 {}\n", cpuText(r.cpuNanos.from), cpuText(r.cpuNanos.to));
  out << fmt::format("  memory  {} \u2192 {}\n", memoryText(r.memoryBytes.from), memoryText(r.memoryBytes.to));
  if (r.overridden)
    out << "  The limits differ from the compose file. The next deploy keeps them. `tess resize --reset` undoes "
           "this.\n";
  // The allowed range is printed only when the platform sent a maximum for CPU or memory, so a
  // zeroed bounds struct prints no range line.
  if (r.bounds.cpuNanos.max >= 1 || r.bounds.memoryBytes.max >= 1)
    out << fmt::format("  allowed cpu {} to {}, memory {} to {}\n", cpuText(r.bounds.cpuNanos.min),
                       cpuText(r.bounds.cpuNanos.max), humanBytes(r.bounds.memoryBytes.min),
                       humanBytes(r.bounds.memoryBytes.max));
  out.flush();
}

// Only errors that carry a client::APIError are reworded; any other error comes back unchanged.
// The checks run in order, so a refusal that needs a top-up gets that wording whatever its status.
// Every reworded error keeps the original as its cause.
base::Error explainResizeFailure(const Environment& env, const base::Error& err) {
  auto* api = err.find<client::APIError>();
  if (!api) return err;
  if (api->needsTopUp()) {
    std::string balance = balanceOrUnknown(api->balanceCents);
    return base::Error::withCause(
        fmt::format("{}\nBalance: {}. Make the service smaller, or top up at {}", api->error(), balance,
                    api->billingUrl),
        err);
  }
  // A 404 the platform did not explain is worded as the endpoint lacking resize altogether. An
  // explained 404 falls through to its own message.
  if (api->status == 404 && !api->explained)
    return base::Error::withCause(
        fmt::format("{} cannot resize a service: `tess resize` needs a newer platform", env.options.endpoint), err);
  if (api->status == 409 && !api->organizations.empty())
    return base::Error::withCause(
        fmt::format("{}\nPass --org with one of: {}", api->error(), base::plainList(api->organizations)), err);
  if (api->status == 429)
    return base::Error::withCause(
        fmt::format("{}\nToo many resizes for this application. Wait a minute and try again", api->error()), err);
  // Any other explained refusal shows the platform's message alone.
  if (api->explained) return base::Error::withCause(api->message, err);
  return err;
}

namespace {

struct ResizeOptions {
  std::optional<std::string> app, deployment;
  std::string cpus, memory;
  bool reset = false;
  std::string service;  // the argument
};

// Flags are checked before the application and deployment are resolved and before a client exists.
// So a flag mistake is reported without any lookup or request.
base::Result<void> runResize(const base::Context& ctx, const ResizeOptions& o, Environment& env) {
  auto request = TESS_TRY(buildResizeRequest(o.cpus, o.memory, o.reset));
  auto app = TESS_TRY(requireApp(env, o.app));
  // Unlike the application, a missing deployment is caught here, with its own advice.
  auto deployment = resolveDeployment(env, o.deployment);
  if (deployment.value.empty())
    return base::failf("no deployment: pass --deployment, set `deployment:` in .tess.yml, or run on a branch");
  auto cl = TESS_TRY(env.client());
  auto r = client::resizeService(ctx, cl, app.value, deployment.value, o.service, env.options.org, request);
  if (!r) {
    base::Error explained = explainResizeFailure(env, r.error());
    // When the platform reports the name as not found, withDeploymentOrServiceNames gets the
    // context and the client and extends the explained error.
    if (platformNotFound(r.error()))
      explained = withDeploymentOrServiceNames(ctx, env, cl, app.value, deployment.value, o.service, explained);
    return base::fail(explained);
  }
  printResize(*env.io.out, app.value, *r, o.reset);
  return {};
}

}  // namespace

std::unique_ptr<Command> newResizeCmd(Environment& env) {
  // The options sit behind a shared pointer that the run lambda keeps. So the flag bindings made
  // below point into storage that lives as long as the command.
  auto o = std::make_shared<ResizeOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "resize <service>";
  cmd->shortHelp = "Change the CPU and memory limits of a running service";
  cmd->longHelp =
      "Change the CPU and memory ceiling of one running service, with no deploy.\n\n"
      "  tess resize web --cpus 0.5 --memory 512M\n"
      "  tess resize web --reset\n\n"
      "--cpus takes cores, and a fraction is fine (0.5). --memory takes a size with a\n"
      "suffix: K, M or G (also KiB, MiB, GiB), or plain bytes. Pass either flag or both.\n"
      "--reset puts the compose file's own limits back, and takes no other flag.\n\n"
      "The platform keeps each value inside a range: its own floor and ceiling, the\n"
      "range the compose file allows, and your account's ceiling. A value outside it is\n"
      "refused, and the refusal names the range. Making a service bigger needs a\n"
      "positive credit balance. Making it smaller is always allowed.\n\n"
      "Swarm restarts the tasks of a service whose limits change, so a resize is a\n"
      "rolling restart. The next deploy keeps the resized limits until you change them\n"
      "in the compose file or pass --reset.\n\n"
      "The deployment comes from --deployment, then `deployment:` in .tess.yml, then the\n"
      "slugified branch. The application comes from --app, then `app:` in .tess.yml, then\n"
      "the directory name.";
  cmd->args = exactArgs(1);
  cmd->flags().stringVar(&o->app, "app", 0, kAppFlagHelp);
  cmd->flags().stringVar(&o->deployment, "deployment", 0,
                         "deployment name (default: `deployment:` in .tess.yml, else the current branch, slugified)");
  cmd->flags().stringVar(&o->cpus, "cpus", 0, "", "new CPU limit in cores, such as 0.5 or 2");
  cmd->flags().stringVar(&o->memory, "memory", 0, "", "new memory limit, such as 512M or 2G");
  cmd->flags().boolVar(&o->reset, "reset", 0, false, "put the compose file's declared limits back");
  cmd->run = [o, &env](Command& self, const std::vector<std::string>& args) {
    // args[0] relies on exactArgs(1) having checked the count before run is called.
    o->service = args[0];
    return runResize(self.context(), *o, env);
  };
  return cmd;
}

}  // namespace tess::cli
