#include "cli/framework/environment.h"

#include <cstdlib>

#include "cli/framework/prompt.h"
#include "tessclient/config/credentials.h"
#include "ui/link.h"

namespace tess::cli {

Resolved resolveToken(const GlobalOptions& o) {
  if (!o.tokenFlag.empty()) return {o.tokenFlag, "flag"};
  if (const char* env = std::getenv("TESS_TOKEN"); env && *env) return {env, "environment"};
  if (!o.project.token.empty()) return {o.project.token, "project file"};
  if (auto store = client::config::load()) {
    if (auto token = store->token(o.endpoint); !token.empty()) return {token, "credential store"};
  }
  return {};
}

std::string tokenOrigin(std::string_view source) {
  if (source == "flag") return "--token";
  if (source == "environment") return "$TESS_TOKEN";
  if (source == "project file") return ".tess.yml";
  return "the credential store";
}

Environment::Environment(base::IOStreams io, base::Clock& clock, TerminalHooks terminal)
    : io(io), clock(clock), terminal(std::move(terminal)) {}

Environment::~Environment() = default;

bool Environment::interactive() const { return terminal.interactive(io); }

std::pair<KeyQueue, RestoreAction> Environment::keyPress() const {
  if (!interactive()) return {nullptr, [] {}};
  return terminal.keyPress(io.inFd);
}

base::Result<void> Environment::sleep(const base::Context& ctx, base::Duration d) const {
  return terminal.sleep(ctx, d);
}

std::unique_ptr<ui::Spinner> Environment::outSpinner(std::string label) const {
  return ui::Spinner::start(*io.out, io.outDisplay(), std::move(label), clock);
}

std::unique_ptr<ui::Spinner> Environment::errSpinner(std::string label) const {
  return ui::Spinner::start(*io.err, io.errDisplay(), std::move(label), clock);
}

std::string Environment::outLink(std::string_view text, std::string_view url) const {
  return ui::linkTo(io.outDisplay(), text, url);
}

std::string Environment::errLink(std::string_view text, std::string_view url) const {
  return ui::linkTo(io.errDisplay(), text, url);
}

AnswerReader& Environment::answerReader() {
  if (!answerReader_) answerReader_ = std::make_unique<AnswerReader>(io);
  return *answerReader_;
}

const Resolved& Environment::token() {
  if (!token_) token_ = resolveToken(options);
  return *token_;
}

void Environment::useToken(Resolved token) {
  token_ = std::move(token);
  client_.reset();
}

base::Result<client::Client> Environment::client() {
  if (!client_) {
    const Resolved& t = token();
    if (t.value.empty()) return base::fail(base::Error(kNoTokenMessage));
    client_.emplace(options.endpoint, t.value);
  }
  return *client_;
}

}  // namespace tess::cli
