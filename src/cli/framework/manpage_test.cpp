/*
 * Checks the generated pages in two ways. The real command tree must give one page per visible
 * command, with the expected header, name, synopsis, non-ASCII text, inherited flags, command
 * list, aliases and SEE ALSO. A hand-built one-command tree must keep indented help lines and
 * defuse lines that start with a dot or a quote.
 */
#include "cli/framework/manpage.h"

#include <gtest/gtest.h>

#include <map>

#include "base/iostreams.h"
#include "cli/commands/root.h"
#include "cli/framework/environment.h"

namespace tess::cli {
namespace {

// Whether text holds part; on failure the message shows both.
::testing::AssertionResult holds(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "lacks:\n" << part << "\nin:\n" << text;
}

std::map<std::string, std::string> pagesOf(Command& root) {
  std::map<std::string, std::string> out;
  // A fixed version and date, so the expected header text can be written out in full.
  for (auto& p : manPages(root, "1.2.3", "2026-01-02")) out[p.file] = p.text;
  return out;
}

TEST(ManPages, OnePagePerVisibleCommandFromItsHelp) {
  base::CapturedIO io;
  Environment env(io.streams());
  auto root = newRootCmd(env, {"1.2.3", "abc1234", "2026-01-02T00:00:00Z"});
  auto pages = pagesOf(*root);
  for (const char* want : {"tess.1", "tess-deploy.1", "tess-service.1", "tess-service-create.1", "tess-token-list.1"})
    EXPECT_TRUE(pages.contains(want)) << want;
  // Hidden commands and aliases must yield no file.
  EXPECT_FALSE(pages.contains("tess-manpages.1"));  // hidden
  EXPECT_FALSE(pages.contains("tess-service-ls.1"));  // an alias, not a command

  const std::string& create = pages["tess-service-create.1"];
  // The title is upper-cased and its hyphens escaped like any other text.
  EXPECT_TRUE(holds(create, ".TH \"TESS\\-SERVICE\\-CREATE\" \"1\" \"2026-01-02\" \"tess 1.2.3\""));
  EXPECT_TRUE(holds(create, ".SH NAME\ntess\\-service\\-create \\- Create a database or bucket\n"));
  EXPECT_TRUE(holds(create, ".B tess service create [engine] <name> [flags]\n"));
  // Non-ASCII text by code point, and the flags the command inherits.
  EXPECT_TRUE(holds(create, "exactly as the catalogue names it \\[u2014]\n"));
  EXPECT_TRUE(holds(create, ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n"));
  EXPECT_TRUE(holds(create, ".TP\n\\fB\\-\\-org\\fR \\fIstring\\fR\norganization slug"));
  EXPECT_TRUE(holds(create, ".SH SEE ALSO\n\\fBtess\\-service\\fR(1)\n"));

  const std::string& group = pages["tess-service.1"];
  EXPECT_TRUE(holds(group, ".TP\n\\fBtess\\-service\\-engines\\fR(1)\nList the engines this platform offers\n"));
  EXPECT_TRUE(holds(pages["tess-token-list.1"], ".SH ALIASES\nlist, ls\n"));
}

TEST(ManPages, IndentedHelpLinesKeepTheirLinesAndControlCharactersAreDefused) {
  Command root;
  root.use = "tool";
  root.shortHelp = "A tool";
  // Covers a filled paragraph, an indented table and lines beginning with . and ', which roff
  // would otherwise read as requests.
  root.longHelp =
      "First paragraph\nfilled on.\n\n  detach     keeps going\n  terminate  stops\n.hidden is text\n'quoted' too";
  root.run = [](Command&, const std::vector<std::string>&) -> base::Result<void> { return {}; };
  auto pages = manPages(root, "dev", "");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(holds(pages[0].text, ".SH DESCRIPTION\n.PP\nFirst paragraph\nfilled on.\n.PP\n"
                                       "  detach     keeps going\n.br\n  terminate  stops\n.br\n"
                                       "\\&.hidden is text\n\\&'quoted' too\n"));
  // A lone root has neither a parent nor children, so no SEE ALSO section is written.
  EXPECT_FALSE(holds(pages[0].text, ("SEE ALSO")));
}

}  // namespace
}  // namespace tess::cli
