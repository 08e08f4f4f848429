/*
 * Builds the result of a --json deploy or start. runWithReport points env's output at standard
 * error while run fills a RunReport, then restores the real output and prints one JSON object
 * holding the report, the exit code and exitMeaning's word for that code.
 */
#include "cli/follow/run_report.h"

#include "cli/framework/environment.h"
#include "cli/framework/exit_code.h"
#include "cli/framework/json_output.h"

namespace tess::cli {

std::string exitMeaning(int code, const RunReport& report) {
  switch (code) {
    case 0:
      // An exit of 0 with no revision ID means no revision was created, which is reported as a dry
      // run.
      if (report.revisionID.empty()) return "dry run";
      return report.status == "running" ? "running" : "detached";
    case 129:
      return "hung up";
    case 130:
      return "interrupted";
    case 143:
      return "terminated";
    default:
      return "failed";
  }
}

base::Result<void> runWithReport(const base::Context& ctx, Environment& env,
                                 const std::function<base::Result<void>(RunReport&)>& run) {
  base::IOStreams real = env.io;
  env.io.out = env.io.err;
  env.io.outFd = env.io.errFd;
  env.io.outTerminal = env.io.errTerminal;
  RunReport report;
  auto result = run(report);
  // The real output is restored before printing, so the JSON goes to standard output while
  // everything run printed went to standard error.
  env.io.out = real.out;
  env.io.outFd = real.outFd;
  env.io.outTerminal = real.outTerminal;

  int code = exitCode(ctx, result);
  json::Json endpoints = json::Json::array();
  for (const auto& e : report.endpoints) {
    json::Json j = {{"service", e.service}, {"protocol", e.protocol}, {"targetPort", e.targetPort}};
    // Missing optional endpoint fields become JSON null rather than being left out, so every
    // endpoint has the same keys.
    j["url"] = e.url ? json::Json(*e.url) : json::Json();
    j["host"] = e.host ? json::Json(*e.host) : json::Json();
    j["port"] = e.port ? json::Json(*e.port) : json::Json();
    endpoints.push_back(std::move(j));
  }
  json::Json doc = {{"application", report.application},
                    {"deployment", report.deployment},
                    {"revision", {{"id", report.revisionID}, {"sequence", report.sequence}}},
                    {"status", report.status},
                    {"url", report.url},
                    {"endpoints", std::move(endpoints)},
                    {"exitCode", code},
                    {"exit", exitMeaning(code, report)}};
  // The error text is added only on failure; run's result is still returned unchanged, so the
  // caller's exit handling sees it as before.
  if (!result) doc["error"] = result.error().text();
  printJSON(*env.io.out, doc);
  return result;
}

}  // namespace tess::cli
