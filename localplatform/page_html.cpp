/*
 * Builds the HTML pages the local platform sends to a browser. Text reaching markup goes through
 * htmlEscape, values reaching URLs through urlEscape, and posted forms are decoded by
 * parseFormBody. sendPage wraps a caller's body, inserted as given, in one layout and sends it
 * with headers that forbid framing and allow styles, scripts and fetches only from this origin.
 * The stylesheet and script it links are the strings pageStylesheet and pageScript return; the
 * script is linked only when PageOptions.withScript is set.
 */
#include "localplatform/page_html.h"

#include <cctype>
#include <map>

#include <fmt/format.h>

namespace tess::localplatform {

// Escaping both quote characters lets the result go into element text or an attribute quoted
// either way: a<b & "c" becomes a&lt;b &amp; &quot;c&quot;.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Every byte outside letters, digits and -_.~ becomes %XX in upper case, so / gives %2F and a
// value stays one path segment; UTF-8 is encoded byte by byte, é giving %C3%A9. The unsigned char
// keeps bytes above 127 non-negative for std::isalnum.
std::string urlEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out.push_back(char(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::map<std::string, std::string> parseFormBody(std::string_view body) {
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    auto amp = body.find('&');
    auto pair = body.substr(0, amp);
    // A trailing & leaves an empty body and ends the loop.
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    auto eq = pair.find('=');
    std::string key = percentDecode(pair.substr(0, eq), true);
    // A pair with no = gets an empty value, and an empty pair between two & gives an empty key.
    std::string value = eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1), true);
    // emplace never replaces a key, so a=1&a=2 gives a=1.
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

// The title is escaped here but the body is not, so callers escape its contents themselves.
void sendPage(Reply& rep, int status, std::string_view title, std::string_view body, PageOptions options) {
  std::string page = fmt::format(
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>{0} \u2014 tessary-local</title>\n<link rel=\"stylesheet\" href=\"/assets/pages.css\">\n{2}"
      "</head>\n<body>\n<nav><a href=\"/\">tessary-local</a> <a href=\"/settings/api-tokens\">API tokens</a></nav>\n"
      "<main>\n<h1>{0}</h1>\n{1}\n</main>\n</body></html>\n",
      htmlEscape(title), body, options.withScript ? "<script src=\"/assets/pages.js\" defer></script>\n" : "");
  // The policy allows no inline script or style, so the script and stylesheet work only as the
  // separate files under /assets.
  rep.send(status,
           {{"Content-Type", "text/html; charset=utf-8"},
            {"Cache-Control", "no-store"},
            // Forms must not be framed by another site, and nothing is loaded from one.
            {"X-Frame-Options", "DENY"},
            {"Content-Security-Policy",
             "default-src 'none'; style-src 'self'; script-src 'self'; connect-src 'self'; form-action 'self'; "
             "frame-ancestors 'none'"}},
           page);
}

// Dark mode overrides the colour variables. The status classes match the "status " plus frame
// status that pageScript sets, so a failed revision shows in --bad.
std::string_view pageStylesheet() {
  return R"css(:root { color-scheme: light dark; --fg: #1d1f23; --bg: #fbfbfa; --muted: #666b73; --line: #dcdde0;
  --ok: #1a7f37; --bad: #c62828; --busy: #9a6700; --link: #0a58ca; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #e6e6e6; --bg: #16181c; --muted: #9aa0a6; --line: #30343a; --ok: #4cc06a; --bad: #ef6b6b;
    --busy: #e0b341; --link: #79a8ff; }
}
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.5 system-ui, sans-serif; color: var(--fg); background: var(--bg); }
nav { padding: .6em 1em; border-bottom: 1px solid var(--line); display: flex; gap: 1.2em; flex-wrap: wrap; }
nav a:first-child { font-weight: 600; }
main { max-width: 52em; margin: 0 auto; padding: 1em; }
a { color: var(--link); }
h1 { font-size: 1.5em; margin: .4em 0; overflow-wrap: anywhere; }
h2 { font-size: 1.15em; margin-top: 1.6em; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: .3em .5em; border-bottom: 1px solid var(--line); vertical-align: top; }
th { color: var(--muted); font-weight: 500; }
.muted { color: var(--muted); }
.status { font-weight: 600; }
.status.running, .status.built { color: var(--ok); }
.status.failed, .status.rolled_back, .status.cancelled { color: var(--bad); }
.status.pending, .status.building, .status.deploying { color: var(--busy); }
pre { background: rgba(127,127,127,.12); padding: .6em; overflow-x: auto; font-size: .85em; }
ol.timeline { padding-left: 1.4em; }
input, button { font: inherit; padding: .3em .5em; }
.user-code { font-size: 2em; letter-spacing: .1em; }
.secret { font-family: monospace; overflow-wrap: anywhere; padding: .5em; border: 1px solid var(--ok); }
)css";
}

// Follows a revision's progress stream (the one the client reads) and keeps the page
// current without a reload; without it the page shows the state at load time.
std::string_view pageScript() {
  // Reads the data-progress URL as JSON frames, one per line. A chunk may end mid-line, so the
  // unfinished tail waits in pending, and stream: true lets the decoder hold a character split
  // between chunks. Blank lines, lines that are not JSON, a failed fetch or a non-OK answer leave
  // the page as it was. Values go in through textContent, so they show as text, never as markup.
  return R"js("use strict";
(function () {
  const page = document.querySelector("[data-progress]");
  if (!page || !window.fetch || !window.TextDecoder) return;
  const status = document.getElementById("status");
  const timeline = document.getElementById("timeline");
  const lines = document.getElementById("build-lines");
  const verdict = document.getElementById("verdict");
  const endpoints = document.getElementById("endpoints");
  function add(list, text) {
    const li = document.createElement("li");
    li.textContent = text;
    list.appendChild(li);
  }
  function apply(frame) {
    if (typeof frame.status === "string") {
      status.textContent = frame.status;
      status.className = "status " + frame.status;
      add(timeline, frame.status + " at " + new Date().toISOString().slice(11, 19));
    }
    if (typeof frame.line === "string") lines.textContent += (frame.service ? frame.service + " | " : "") + frame.line + "\n";
    if (typeof frame.end === "string") verdict.textContent = frame.end;
    if (Array.isArray(frame.endpoints)) {
      endpoints.textContent = "";
      for (const ep of frame.endpoints) {
        const li = document.createElement("li");
        const a = document.createElement("a");
        a.href = ep.url;
        a.textContent = ep.url;
        li.append((ep.service || "") + " ", a);
        endpoints.appendChild(li);
      }
    }
    if (frame.failure && frame.failure.url) {
      const a = document.createElement("a");
      a.href = frame.failure.url;
      a.textContent = " Failure " + (frame.failure.reference || "");
      verdict.appendChild(a);
    }
  }
  fetch(page.dataset.progress, { credentials: "same-origin" }).then(async (answer) => {
    if (!answer.ok || !answer.body) return;
    const reader = answer.body.getReader();
    const decoder = new TextDecoder();
    let pending = "";
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      pending += decoder.decode(value, { stream: true });
      let nl;
      while ((nl = pending.indexOf("\n")) >= 0) {
        const text = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        if (text.trim() === "") continue;
        try { apply(JSON.parse(text)); } catch (e) { /* a line that is not a frame */ }
      }
    }
  }).catch(() => {});
})();
)js";
}

}  // namespace tess::localplatform
