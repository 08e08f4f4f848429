// The page of one revision, the one a deploy prints to watch it: its phases, build
// output, verdict and endpoints as they stand, kept current by the page's script
// from the progress stream the client reads.
#include <fmt/format.h>

#include "localplatform/applications.h"
#include "localplatform/page_html.h"
#include "localplatform/revisions.h"
#include "localplatform/routes.h"

namespace tess::localplatform {

namespace {

// Answers 404 both when the revision is missing and when it belongs to another application or to
// an organization outside organizationsOf for the signed-in user, so the page does not show which
// of these applies.
void showRevision(State& s, Request& req, Reply& rep) {
  const std::string& app = req.params.at("app");
  const std::string& id = req.params.at("revision");
  Json rev = s.read([&](const Json& doc) -> Json {
    auto revs = doc.find("revisions");
    if (revs == doc.end() || !revs->contains(id) || (*revs)[id].value("app", "") != app) return nullptr;
    auto orgs = organizationsOf(doc, req.username);
    const Json& r = (*revs)[id];
    if (std::find(orgs.begin(), orgs.end(), r.value("org", "")) == orgs.end()) return nullptr;
    return r;
  });
  if (rev.is_null())
    return sendPage(rep, 404, "Not found",
                    fmt::format("<p>Application {} has no revision {}.</p>", htmlEscape(app), htmlEscape(id)));

  int64_t now = wallMs();
  std::string status = statusAt(rev["timeline"], now);
  std::string phases, lines, verdict, endpoints;
  size_t shown = 0;
  // Renders only the entries that are due. It stops at the first future entry, which relies on the
  // timeline being in time order, as startRevision builds it.
  for (auto& e : rev["timeline"]) {
    int64_t at = e.value("at", int64_t{0});
    if (at > now) break;
    // shown counts every due frame, build lines included. It becomes the stream's from= value so
    // that the script goes on after what the page already holds.
    ++shown;
    const Json& f = e["frame"];
    if (f.contains("status"))
      phases += fmt::format("<li>{} at {}</li>\n", htmlEscape(f.value("status", "")), utcText(at, "%H:%M:%S"));
    if (f.contains("line")) lines += htmlEscape(f.value("service", "") + " | " + f.value("line", "")) + "\n";
    // Each end frame replaces the verdict. A failure frame adds its link to the verdict as it
    // stands at that point.
    if (f.contains("end")) verdict = htmlEscape(f.value("end", ""));
    if (f.contains("failure"))
      verdict += fmt::format(" <a href=\"{}\">Failure {}</a>", htmlEscape(f["failure"].value("url", "")),
                             htmlEscape(f["failure"].value("reference", "")));
    if (f.contains("endpoints")) {
      // Each endpoints frame replaces the list, so the page shows the last one that is due.
      endpoints.clear();
      for (auto& ep : f["endpoints"])
        endpoints += fmt::format("<li>{} <a href=\"{}\">{}</a></li>\n", htmlEscape(ep.value("service", "")),
                                 htmlEscape(ep.value("url", "")), htmlEscape(ep.value("url", "")));
    }
  }
  // A finished revision's stream would only repeat what the page already shows.
  std::string progress = terminalStatus(status)
                             ? ""
                             : fmt::format(" data-progress=\"/apps/{}/deployments/{}/progress?from={}\"", urlEscape(app),
                                           urlEscape(id), shown);
  // Verdict, phases and lines are already escaped above. The status is URL-escaped for the class
  // name and HTML-escaped for the text.
  std::string body = fmt::format(
      "<div{0}>\n<p><a href=\"/apps/{1}\">{2}</a> \u00b7 deployment {3} \u00b7 revision #{4}</p>\n"
      "<p>Status: <span id=\"status\" class=\"status {5}\">{6}</span></p>\n"
      "<p id=\"verdict\">{7}</p>\n<h2>Timeline</h2>\n<ol id=\"timeline\" class=\"timeline\">\n{8}</ol>\n"
      "<h2>Endpoints</h2>\n<ul id=\"endpoints\">\n{9}</ul>\n<h2>Build output</h2>\n<pre id=\"build-lines\">{10}</pre>\n"
      "</div>\n",
      progress, urlEscape(app), htmlEscape(app), htmlEscape(rev.value("deployment", "")),
      rev.value("sequence", int64_t{0}), urlEscape(status), htmlEscape(status), verdict, phases, endpoints, lines);
  sendPage(rep, 200, fmt::format("{} revision #{}", app, rev.value("sequence", int64_t{0})), body,
           {.withScript = true});
}

}  // namespace

void registerRevisionPages(Router& r, State& s) {
  const std::string rev = "/apps/{app}/deployments/{revision}";
  r.add("GET", rev, [&s](Request& q, Reply& p) { showRevision(s, q, p); }, Access::Page);
  // The page's script reads the same stream the client follows, with the page's cookie.
  r.add("GET", rev + "/progress", [&s](Request& q, Reply& p) {
        // A missing from means 0. Text that stoul cannot read, such as from=abc, gets the 400.
        size_t from = 0;
        try {
          from = std::stoul(q.queryValue("from").value_or("0"));
        } catch (const std::exception&) {
          return sendError(p, 400, "from is the number of frames the page shows");
        }
        // Passing from marks the reader as a page, so the stream neither counts a join nor takes a
        // test's script.
        streamRevisionProgress(s, q, p, from);
      },
      Access::Page);
  // The assets are Public, unlike the pages, so they load without the page's access check.
  r.add(
      "GET", "/assets/pages.css",
      [](Request&, Reply& p) { p.send(200, {{"Content-Type", "text/css; charset=utf-8"}}, pageStylesheet()); },
      Access::Public);
  r.add(
      "GET", "/assets/pages.js",
      [](Request&, Reply& p) { p.send(200, {{"Content-Type", "text/javascript; charset=utf-8"}}, pageScript()); },
      Access::Public);
}

}  // namespace tess::localplatform
