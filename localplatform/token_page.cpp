// The API-token page `tess login` points at: the account's tokens, and a form that
// mints one with the suggested label filled in and shows its secret once.
#include <fmt/format.h>

#include "localplatform/applications.h"
#include "localplatform/page_html.h"
#include "localplatform/routes.h"
#include "localplatform/token_records.h"

namespace tess::localplatform {

namespace {

// Builds the table of this user's `apiTokens` records, with the whole formatting done inside
// `read`, under the lock. An application scope takes precedence over an organization scope, and a
// revocation over an expiry. For example, a revoked token that also has `expiresAt` shows only
// "revoked …". Every value is HTML-escaped.
std::string tokenList(State& s, const std::string& username) {
  return s.read([&](const Json& doc) {
    std::string rows;
    for (auto& t : doc.value("apiTokens", Json::array())) {
      if (t.value("username", "") != username) continue;
      std::string scope = t.contains("application")  ? "application " + t.value("application", "")
                          : t.contains("organization") ? "organization " + t.value("organization", "")
                                                       : "every organization";
      std::string state = t.contains("revokedAt")   ? "revoked " + t.value("revokedAt", "")
                          : t.contains("expiresAt") ? "expires " + t.value("expiresAt", "")
                                                    : "does not expire";
      rows += fmt::format("<tr><td>{}</td><td><code>\u2026{}</code></td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                          htmlEscape(t.value("label", "")), htmlEscape(t.value("preview", "")), htmlEscape(scope),
                          htmlEscape(t.value("createdAt", "")), htmlEscape(state));
    }
    // With no matching records, a muted note replaces the table.
    return rows.empty() ? std::string("<p class=\"muted\">No tokens yet.</p>\n")
                        : "<table><tr><th>Label</th><th>Ends in</th><th>Scope</th><th>Created</th><th></th></tr>\n" +
                              rows + "</table>\n";
  });
}

std::string mintForm(State& s, const std::string& username, const std::string& label) {
  // Only organizations the user belongs to are offered. The empty option stands for an unscoped
  // token.
  auto orgs = s.read([&](const Json& doc) { return organizationsOf(doc, username); });
  std::string options = "<option value=\"\">every organization</option>\n";
  for (auto& o : orgs) options += fmt::format("<option value=\"{0}\">organization {0}</option>\n", htmlEscape(o));
  // The label is pre-filled, either from the query string or from a failed attempt; the expiry
  // field defaults to 0, meaning never.
  return fmt::format(
      "<h2>Mint a token</h2>\n<form method=\"post\" action=\"/settings/api-tokens\">\n"
      "<p><label>Label <input name=\"label\" value=\"{}\" required></label></p>\n"
      "<p><label>Scope <select name=\"organization\">{}</select></label></p>\n"
      "<p><label>Days until it expires (0: never) <input name=\"ttl_days\" type=\"number\" min=\"0\" value=\"0\">"
      "</label></p>\n<p><button type=\"submit\">Mint</button></p>\n</form>\n",
      htmlEscape(label), options);
}

void showTokens(State& s, Request& req, Reply& rep) {
  // `tess login` can pass `?label=` so the form opens with a suggested label.
  sendPage(rep, 200, "API tokens",
           tokenList(s, req.username) + mintForm(s, req.username, req.queryValue("label").value_or("")));
}

void mintFromPage(State& s, Request& req, Reply& rep) {
  auto form = parseFormBody(req.body);
  TokenRequest t;
  t.username = req.username;
  t.label = form["label"];
  t.organization = form["organization"];
  // An empty organization, the value of the "every organization" option, makes the token unscoped.
  // The page never sets an application scope.
  t.unscoped = t.organization.empty();
  try {
    // `std::stoi` takes a leading number, so "12x" gives 12. Text with no number throws and gets
    // 400 here. A negative count passes on and `mintToken` refuses it.
    t.ttlDays = form["ttl_days"].empty() ? 0 : std::stoi(form["ttl_days"]);
  } catch (const std::exception&) {
    return sendPage(rep, 400, "Not minted", "<p>Days until it expires is a whole number.</p>");
  }
  auto minted = mintToken(s, t);
  if (!minted) {
    // Validation errors carry their HTTP status as a payload; without one the answer is 500. The
    // form is shown again with the label kept.
    auto* status = minted.error().find<HTTPStatus>();
    return sendPage(rep, status ? status->code : 500, "Not minted",
                    fmt::format("<p>{}</p>\n{}", htmlEscape(minted.error().text()), mintForm(s, req.username, t.label)));
  }
  // The secret appears only in this response. The stored record has just its last four characters.
  sendPage(rep, 201, "Token minted",
           fmt::format("<p>Copy the token now: this is the only time it is shown. Paste it where <code>tess "
                       "login</code> asks for it.</p>\n<p class=\"secret\">{}</p>\n<p><a href=\"/settings/api-tokens\">"
                       "Back to your tokens</a></p>\n",
                       htmlEscape(minted->value("token", ""))));
}

}  // namespace

// Both routes use page access, unlike the `/cli/tokens` API.
void registerTokenPages(Router& r, State& s) {
  r.add("GET", "/settings/api-tokens", [&s](Request& q, Reply& p) { showTokens(s, q, p); }, Access::Page);
  r.add("POST", "/settings/api-tokens", [&s](Request& q, Reply& p) { mintFromPage(s, q, p); }, Access::Page);
}

}  // namespace tess::localplatform
