#include "compose/dotenv.h"

#include <gtest/gtest.h>

#include <map>

namespace tess::compose {
namespace {

std::map<std::string, std::optional<std::string>> parse(std::string_view text, bool raw = false) {
  Lookup env = [](std::string_view k) -> std::optional<std::string> {
    if (k == "HOST_VAR") return "from-host";
    return std::nullopt;
  };
  auto r = parseDotenv(text, "app.env", env, raw);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  std::map<std::string, std::optional<std::string>> out;
  if (r)
    for (auto& e : *r) out[e.key] = e.value;
  return out;
}

TEST(Dotenv, Syntax) {
  auto m = parse(
      "# comment\n"
      "\n"
      "PLAIN=  value with spaces  \n"
      "export EXPORTED=yes\n"
      "COMMENTED=v # a comment\n"
      "HASH=v#not-a-comment\n"
      "TAB=a\\tb\n"
      "EMPTY=\n"
      "SINGLE='it\\'s $HOST_VAR'\n"
      "DOUBLE=\"line1\\nline2 \\\"q\\\" \\\\ ${HOST_VAR}\" # trailing comment\n"
      "MULTI=\"first\n"
      "second\"\n"
      "MULTI_SINGLE='a\n"
      "b'\n"
      "REF=${PLAIN}-$HOST_VAR-${MISSING:-dflt}\n"
      "HOST_VAR\n"
      "BARE_UNSET\n"
      "ESCAPED_DOLLAR=\"\\$HOST_VAR\"\n");
  EXPECT_EQ(m["PLAIN"], "value with spaces");
  EXPECT_EQ(m["EXPORTED"], "yes");
  EXPECT_EQ(m["COMMENTED"], "v");
  EXPECT_EQ(m["HASH"], "v#not-a-comment");
  EXPECT_EQ(m["TAB"], "a\\tb");
  EXPECT_EQ(m["EMPTY"], "");
  EXPECT_EQ(m["SINGLE"], "it's $HOST_VAR");
  EXPECT_EQ(m["DOUBLE"], "line1\nline2 \"q\" \\ from-host");
  EXPECT_EQ(m["MULTI"], "first\nsecond");
  EXPECT_EQ(m["MULTI_SINGLE"], "a\nb");
  EXPECT_EQ(m["REF"], "value with spaces-from-host-dflt");
  EXPECT_EQ(m["HOST_VAR"], "from-host");  // a bare key takes the host value
  EXPECT_EQ(m["BARE_UNSET"], std::nullopt);
  EXPECT_EQ(m["ESCAPED_DOLLAR"], "$HOST_VAR");
}

// One entry per text, read with HOST_VAR set on the host.
TEST(Dotenv, ValueForms) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string> want;
  } cases[] = {
      // Line endings: a CR before the newline is never part of a value.
      {"A=plain\r\n", "A", "plain"},
      {"A=\"quoted\"\r\n", "A", "quoted"},
      {"A='single' # c\r\n", "A", "single"},
      {"HOST_VAR\r\n", "HOST_VAR", "from-host"},
      {"A=\"one\r\ntwo\"\n", "A", "one\r\ntwo"},  // inside quotes it is kept
      // Escapes: double quotes know \n \r \t \\ \" \$, anything else stays as written;
      // single quotes know only \'.
      {"A=\"\\r\\t\\x\\'\"\n", "A", "\r\t\\x\\'"},
      {"A='\\n\\\\ \"$HOST_VAR\"'\n", "A", "\\n\\\\ \"$HOST_VAR\""},
      {"A=\"a\\\nb\"\n", "A", "a\\\nb"},
      // Blanks around = and after export; keys with dots and dashes; export as a key.
      {"  A \t=\t v \n", "A", "v"},
      {"export \t a.b-c=1\n", "a.b-c", "1"},
      {"export=2\n", "export", "2"},
      {"export HOST_VAR # c\n", "HOST_VAR", "from-host"},
      // A # starting the value is a comment, in the middle of a word it is not.
      {"A=#all comment\n", "A", ""},
      {"A=\t# comment\n", "A", ""},
      {"A=x#y #z\n", "A", "x#y"},
      {"A=\"x # y\" # z\n", "A", "x # y"},
      // Substitution markers: $$ is a literal dollar, unquoted and in double quotes;
      // an unset variable is empty.
      {"A=$$HOST_VAR\n", "A", "$HOST_VAR"},
      {"A=\"$$x ${UNSET}|${UNSET:-d}|${HOST_VAR:+r}\"\n", "A", "$x |d|r"},
      // A later definition is the one a reference sees.
      {"B=1\nB=2\nA=$B\n", "A", "2"},
      {"A=no newline at the end", "A", "no newline at the end"},
      // As Compose reads env files: a byte-order mark, YAML-style KEY: VALUE lines, and
      // this shell winning over an earlier line when a later one refers to it.
      {"\xEF\xBB\xBF" "A=after a byte-order mark\n", "A", "after a byte-order mark"},
      {"A: yaml style # c\n", "A", "yaml style"},
      {"A:\"x=y\"\n", "A", "x=y"},
      {"A=http://host:80\n", "A", "http://host:80"},
      {"HOST_VAR=file\nA=$HOST_VAR\n", "A", "from-host"},
      {"HOST_VAR=file\n", "HOST_VAR", "file"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text)[c.key], c.want) << c.text;
}

TEST(Dotenv, RawFormatTakesValuesVerbatim) {
  auto m = parse("A=\"quoted\" $HOST_VAR # kept\n", true);
  EXPECT_EQ(m["A"], "\"quoted\" $HOST_VAR # kept");
  // Lines are still lines: comments skipped, CR trimmed, a bare key looked up, and a
  // quote does not run on to the next line.
  m = parse("# A=no\r\nexport B = 'open\r\nHOST_VAR\nC=\\n\n", true);
  EXPECT_EQ(m.count("A"), 0u);
  EXPECT_EQ(m["B"], "'open");
  EXPECT_EQ(m["HOST_VAR"], "from-host");
  EXPECT_EQ(m["C"], "\\n");
}

TEST(Dotenv, ErrorsNameFileAndLine) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"OK=1\nNOT A LINE\n", "app.env:2: \"NOT\" is followed by text instead of =: write KEY=VALUE"},
      {"A=1\nB=\"open\n\n", "app.env:2: the value of B has no closing double quote"},
      {"1BAD=x\n", "app.env:1: \"1BAD\" is not a variable name: write KEY=VALUE"},
      {"A=\"x\" junk\n", "app.env:1: unexpected text after the quoted value of A: put a comment after a #"},
      {"A='open\n", "app.env:1: the value of A has no closing single quote"},
      // After a value over several lines, the line of its closing quote.
      {"A=\"a\nb\" x\n", "app.env:2: unexpected text after the quoted value of A: put a comment after a #"},
      {"=x\n", "app.env:1: \"\" is not a variable name: write KEY=VALUE"},
      {"export \n", "app.env:1: \"\" is not a variable name: write KEY=VALUE"},
      {"A=1\n\xc3\xa9=1\n", "app.env:2: \"\xc3\xa9\" is not a variable name: write KEY=VALUE"},
      {"A#B=1\n", "app.env:1: \"A#B\" is not a variable name: write KEY=VALUE"},
      {"export\tA=1\n", "app.env:1: \"export\" is followed by text instead of =: write KEY=VALUE"},
      {"A\r x\n", "app.env:1: \"A\" is followed by text instead of =: write KEY=VALUE"},
      // Substitution failures name the line the value starts on.
      {"\nA=\"x\n${B?must be set}\"\n", "app.env:2: required variable \"B\" is not set: must be set"},
      // tess's own settings are never read, whether referred to or listed bare.
      {"A=${TESS_TOKEN:-x}\n", "app.env:1: variable \"TESS_TOKEN\" is one of tess's own settings (TESS_*), which a "
                                "project never reads: use another name"},
      {"A=1\nTESS_TOKEN\n", "app.env:2: variable \"TESS_TOKEN\" is one of tess's own settings (TESS_*), which a "
                              "project never reads: use another name"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "A=1\n", "app.env:1: \"\\ufeffA\" is not a variable name: write KEY=VALUE"},
  };
  for (const auto& c : cases) {
    auto r = parseDotenv(c.text, "app.env", nullptr);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.want);
  }
}

// Each line doubling the one before once took minutes and gigabytes, a file of a
// few hundred bytes; the values are bounded in all, quoted or not.
TEST(Dotenv, SelfReferenceCannotGrowWithoutBound) {
  for (const char* form : {"A=$A$A\n", "A=\"${A}${A}\"\n"}) {
    std::string text = "A=" + std::string(1024, 'x') + "\n";
    for (int k = 0; k < 30; ++k) text += form;
    auto r = parseDotenv(text, "app.env", nullptr);
    ASSERT_FALSE(r) << form;
    EXPECT_EQ(r.error().text(), "app.env:15: substitution makes the values longer than 16 MiB: do variables refer "
                                "to one another over and over?");
  }
  // Short of the bound, the same doubling is read.
  std::string text = "A=x\n";
  for (int k = 0; k < 10; ++k) text += "A=$A$A\n";
  EXPECT_EQ(parse(text)["A"], std::string(1024, 'x'));
}

}  // namespace
}  // namespace tess::compose
