/*
 * Runs a device login in memory, one flow at a time per device code. startFlow stores a Pending
 * entry under a random device code and gives it a short user code that no other entry has. The
 * client then polls pollFlow with the device code. Meanwhile a person opens the /device page for
 * the user code, and the page's form posts to decideOnDevicePage. An approval mints a token
 * outside the lock and stores it on the entry, and the next poll hands it out and erases the
 * entry. Every route shares one Flows, guarded by its mutex.
 */
#include "localplatform/device_authorization.h"
#include "localplatform/page_html.h"

#include <openssl/rand.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "localplatform/caller_secret.h"
#include "localplatform/routes.h"
#include "localplatform/token_records.h"

namespace tess::localplatform {

namespace {

using Clock = std::chrono::steady_clock;

// One flow. Its decision stays none until the page decides. token and label are set only on
// approval.
struct Pending {
  std::string userCode;
  std::string host;
  std::string formToken;  // proves an approval came from the page that showed the code
  Clock::time_point expires;
  enum class Decision { none, approved, denied } decision = Decision::none;
  std::string token, label;
};

// Entries are keyed by device code, so a lookup by user code is a scan.
struct Flows {
  std::mutex mu;
  std::map<std::string, Pending> byDeviceCode;

  // Under mu.
  Pending* byUserCode(const std::string& userCode) {
    // The pointer goes into the map. It is only valid while mu is held and the entry is not
    // erased.
    for (auto& [code, p] : byDeviceCode)
      if (p.userCode == userCode) return &p;
    return nullptr;
  }
  // startFlow is the only caller, so entries are dropped only when a new flow starts. With
  // expiresIn 900, an entry may be dropped from 900 + 3600 = 4500 seconds after its start.
  void dropExpired(Clock::time_point now) {
    // Expired codes are kept a while so that a late poll still hears "expired".
    for (auto it = byDeviceCode.begin(); it != byDeviceCode.end();)
      it = now > it->second.expires + std::chrono::hours(1) ? byDeviceCode.erase(it) : std::next(it);
  }
};

// Keys missing from the state fall back to the struct's defaults, for example 900 and 5 seconds.
DeviceAuthorizationSettings settingsOf(const State& s) {
  return s.read([](const Json& doc) {
    DeviceAuthorizationSettings out;
    auto j = doc.value("deviceAuthorization", Json::object());
    out.expiresIn = j.value("expiresIn", out.expiresIn);
    out.interval = j.value("interval", out.interval);
    out.baseURL = j.value("baseURL", "");
    return out;
  });
}

// Letters that cannot be mistaken for one another, as XXXX-XXXX.
std::string makeUserCode() {
  // Each random byte picks one of the 20 letters by remainder. For example, byte 45 gives 45 % 20
  // = 5, which is 'H'.
  static constexpr char letters[] = "BCDFGHJKLMNPQRSTVWXZ";
  unsigned char bytes[8];
  RAND_bytes(bytes, sizeof bytes);
  std::string code;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code.push_back('-');
    code.push_back(letters[bytes[i] % 20]);
  }
  return code;
}


// Only spaces are removed and letters upper-cased, so the hyphen stays: "bcdf-ghjk" becomes
// "BCDF-GHJK".
std::string normaliseUserCode(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == ' ') continue;
    out.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

// The label is built from the host's first label: "laptop.local" gives "laptop (tess)". An empty
// host, or one starting with '.', gives the generic label.
std::string labelFor(const std::string& host) {
  std::string shortName = host.substr(0, host.find('.'));
  return shortName.empty() ? "tess (device login)" : shortName + " (tess)";
}

// The account an approval from the page grants: the server's first account, the one
// a local developer works as.
std::string localAccount(const State& s) {
  // Returns on the first element, so only the first account counts. It is empty when there are no
  // accounts.
  return s.read([](const Json& doc) {
    for (auto& a : doc.value("accounts", Json::array())) return a.value("username", "");
    return std::string();
  });
}

void startFlow(State& s, Flows& flows, Request& req, Reply& rep) {
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  if (!body->is_object()) return sendError(rep, 400, "request body must be a JSON object");
  auto settings = settingsOf(s);
  std::string base = settings.baseURL;
  // Without a configured base, the URL is built from the Host header. Trailing slashes are then
  // trimmed so that "/device" is not doubled.
  if (base.empty()) base = "http://" + req.header("Host").value_or("127.0.0.1");
  while (base.ends_with('/')) base.pop_back();

  Pending p;
  // The host is optional. A missing or non-string value leaves it empty, which labelFor turns into
  // the generic label.
  p.host = body->contains("host") && (*body)["host"].is_string() ? (*body)["host"].get<std::string>() : "";
  p.formToken = randomHex(16);
  p.expires = Clock::now() + std::chrono::seconds(settings.expiresIn);
  std::string deviceCode = randomHex(32);
  {
    std::lock_guard l(flows.mu);
    flows.dropExpired(Clock::now());
    // A fresh user code is drawn until no stored entry has it. This happens under the lock, so two
    // concurrent flows cannot share one.
    do p.userCode = makeUserCode();
    while (flows.byUserCode(p.userCode));
    flows.byDeviceCode[deviceCode] = p;
  }
  sendJSON(rep, 200,
           Json{{"device_code", deviceCode},
                {"user_code", p.userCode},
                {"verification_uri", base + "/device"},
                {"verification_uri_complete", base + "/device?user_code=" + urlEscape(p.userCode)},
                {"expires_in", settings.expiresIn},
                {"interval", settings.interval}});
}

void pollFlow(Flows& flows, Request& req, Reply& rep) {
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  // A body that is not an object, or that has no device_code, leaves the code empty, and it is
  // treated as unknown.
  std::string code = body->is_object() ? body->value("device_code", "") : "";
  std::lock_guard l(flows.mu);
  auto it = flows.byDeviceCode.find(code);
  if (code.empty() || it == flows.byDeviceCode.end())
    return sendError(rep, 400, "unknown device code: start again with POST /cli/auth/device");
  Pending& p = it->second;
  // Approval is checked before expiry. A code approved in time therefore still delivers its token
  // on a late poll, as long as the entry has not been dropped.
  if (p.decision == Pending::Decision::approved) {
    Json answer{{"token", p.token}, {"label", p.label}};
    flows.byDeviceCode.erase(it);  // the token is handed out once
    return sendJSON(rep, 200, answer);
  }
  // A denied entry stays in the map, so repeated polls keep hearing "denied" until dropExpired
  // removes it.
  if (p.decision == Pending::Decision::denied) return sendJSON(rep, 400, Json{{"status", "denied"}});
  if (Clock::now() >= p.expires) return sendJSON(rep, 400, Json{{"status", "expired"}});
  // The client keeps polling at its interval while it hears "pending".
  sendJSON(rep, 400, Json{{"status", "pending"}});
}

// Tests find the codes waiting for a decision here, as a person would read them
// off the terminal.
void listFlows(Flows& flows, Reply& rep) {
  Json out = Json::array();
  std::lock_guard l(flows.mu);
  auto now = Clock::now();
  for (auto& [code, p] : flows.byDeviceCode) {
    // The states are checked in the same order as in pollFlow, so the listing matches what a poll
    // would hear.
    const char* state = p.decision == Pending::Decision::approved ? "approved"
                        : p.decision == Pending::Decision::denied ? "denied"
                        : now >= p.expires                         ? "expired"
                                                                   : "pending";
    out.push_back({{"user_code", p.userCode}, {"host", p.host}, {"state", state}});
  }
  sendJSON(rep, 200, Json{{"deviceAuthorizations", out}});
}

void showDevicePage(Flows& flows, Request& req, Reply& rep) {
  std::string code = normaliseUserCode(req.queryValue("user_code").value_or(""));
  if (code.empty()) {
    return sendPage(rep, 200, "Authorize a device",
                    "<form method=\"get\" action=\"/device\">\n<p>Enter the code the terminal shows:</p>\n"
                    "<input name=\"user_code\" autofocus> <button type=\"submit\">Continue</button>\n</form>");
  }
  std::string formToken;
  {
    std::lock_guard l(flows.mu);
    Pending* p = flows.byUserCode(code);
    // Unknown, expired and already decided codes all get the same 404. A decided code cannot be
    // shown again.
    if (!p || Clock::now() >= p->expires || p->decision != Pending::Decision::none)
      return sendPage(rep, 404, "Unknown code",
                      fmt::format("<p>The code <code>{}</code> is unknown, expired or already used. "
                                  "Start again in the terminal.</p>",
                                  htmlEscape(code)));
    // The form token is copied out so that the page is built after the lock is released.
    formToken = p->formToken;
  }
  sendPage(rep, 200, "Authorize a device",
           fmt::format("<p>A device asks for an API token with the code</p>\n"
                       "<p class=\"user-code\"><code>{0}</code></p>\n"
                       "<p>Approve only if it is the code your terminal shows.</p>\n"
                       "<form method=\"post\" action=\"/device\">\n"
                       "<input type=\"hidden\" name=\"user_code\" value=\"{0}\">\n"
                       "<input type=\"hidden\" name=\"form_token\" value=\"{1}\">\n"
                       "<button type=\"submit\" name=\"action\" value=\"approve\">Approve</button>\n"
                       "<button type=\"submit\" name=\"action\" value=\"deny\">Deny</button>\n</form>",
                       htmlEscape(code), htmlEscape(formToken)));
}

// Who decides: a caller with a valid API token (as that account), or the page
// itself, read by a browser on this machine (as the local account). A page from
// another site cannot read the form token, so it cannot approve. Empty when refused
// (the page is sent).
std::optional<std::string> decidingAccount(State& s, Request& req, Reply& rep, const std::string& bearer) {
  // A bearer token decides as its owner from any peer. The loopback check below applies only
  // without one.
  if (!bearer.empty()) {
    auto owner = s.tokenOwner(bearer);
    if (!owner) {
      sendPage(rep, 401, "Not signed in", "<p>The bearer token is invalid or revoked.</p>");
      return std::nullopt;
    }
    return owner->username;
  }
  if (!req.loopbackPeer) {
    sendPage(rep, 403, "Not allowed", "<p>Codes are approved from this machine, or with an API token.</p>");
    return std::nullopt;
  }
  return localAccount(s);
}

void decideOnDevicePage(State& s, Flows& flows, Request& req, Reply& rep) {
  auto form = parseFormBody(req.body);
  std::string code = normaliseUserCode(form["user_code"]);
  const std::string& action = form["action"];
  if (action != "approve" && action != "deny")
    return sendPage(rep, 400, "Nothing decided", "<p>The action must be approve or deny.</p>");

  std::string bearer = bearerOf(req);
  // On refusal, decidingAccount has already sent the page, so there is nothing left to send.
  auto username = decidingAccount(s, req, rep, bearer);
  if (!username) return;

  std::string host;
  {
    std::lock_guard l(flows.mu);
    Pending* p = flows.byUserCode(code);
    if (!p || Clock::now() >= p->expires || p->decision != Pending::Decision::none)
      return sendPage(rep, 404, "Unknown code",
                      fmt::format("<p>The code <code>{}</code> is unknown, expired or already used.</p>",
                                  htmlEscape(code)));
    // Without a bearer token, the posted form token must match the one the page embedded for this
    // code.
    if (bearer.empty() && !sameSecret(form["form_token"], p->formToken))
      return sendPage(rep, 403, "Not allowed",
                      "<p>Approve the code from the page that shows it: open the link the terminal "
                      "printed.</p>");
    // A denial is final. Later page visits answer 404, and polls answer "denied".
    if (action == "deny") {
      p->decision = Pending::Decision::denied;
      return sendPage(rep, 200, "Denied", "<p>The device was not authorized. You can close this page.</p>");
    }
    // The host is copied out before the lock is released, because mintToken runs without holding
    // mu.
    host = p->host;
  }

  // The token is labelled after the requesting device's host, for example "laptop (tess)".
  auto minted = mintToken(s, TokenRequest{*username, labelFor(host), "", "", true, 0});
  if (!minted) return sendPage(rep, 500, "Not approved", "<p>" + htmlEscape(minted.error().text()) + "</p>");
  {
    std::lock_guard l(flows.mu);
    // The entry is looked up again, since dropExpired may have erased it while the lock was
    // released.
    Pending* p = flows.byUserCode(code);
    // The code is gone by then, so the page answers 410 and the token just minted is not handed
    // out.
    if (!p) return sendPage(rep, 410, "Too late", "<p>The code expired meanwhile.</p>");
    p->decision = Pending::Decision::approved;
    p->token = (*minted)["token"].get<std::string>();
    p->label = (*minted)["label"].get<std::string>();
  }
  sendPage(rep, 200, "Approved", "<p>The device is signed in. You can return to the terminal.</p>");
}

}  // namespace

void configureDeviceAuthorization(State& s, const DeviceAuthorizationSettings& settings) {
  (void)s.write([&](Json& doc) {
    // The whole object is replaced, so a field left at its default overwrites any earlier setting.
    doc["deviceAuthorization"] = {
        {"expiresIn", settings.expiresIn}, {"interval", settings.interval}, {"baseURL", settings.baseURL}};
  });
}

void registerDeviceAuthorizationRoutes(Router& r, State& s) {
  // The Flows is shared through a shared_ptr, so every route's lambda uses the same map and it
  // lives as long as the routes do.
  auto flows = std::make_shared<Flows>();
  r.add("POST", "/cli/auth/device", [&s, flows](Request& q, Reply& p) { startFlow(s, *flows, q, p); }, Access::Public);
  r.add("POST", "/cli/auth/token", [flows](Request& q, Reply& p) { pollFlow(*flows, q, p); }, Access::Public);
  // Only this listing is admin-only. The flow's own routes are public, since a device has no token
  // yet.
  r.add("GET", "/_admin/device-authorizations", [flows](Request&, Reply& p) { listFlows(*flows, p); }, Access::Admin);
  r.add("GET", "/device", [flows](Request& q, Reply& p) { showDevicePage(*flows, q, p); }, Access::Public);
  r.add("POST", "/device", [&s, flows](Request& q, Reply& p) { decideOnDevicePage(s, *flows, q, p); },
        Access::Public);
}

}  // namespace tess::localplatform
