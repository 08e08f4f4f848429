/*
 * Tests the strict readers through decode() with a small pair of records: a Layer read by its own
 * from_json inside an Image read field by field. Hostile texts are compared against the exact
 * message and field path they produce. Integer range per target type and the rule that absent or
 * null leaves a field alone are checked separately.
 */
#include "json/json_field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess::json {
namespace {

struct Layer {
  std::string digest;
  int64_t size = 0;
};

void from_json(const Json& j, Layer& l) {
  // A null layer reads as an empty one, while an array or number fails with "cannot decode ...
  // into a layer", the wording the config and list cases expect.
  requireObject(j, "a layer");
  readField(j, "digest", l.digest);
  readField(j, "size", l.size);
}

struct Image {
  std::optional<Layer> config;
  std::vector<Layer> layers;
  bool shared = false;
};

// The message of reading text as an Image, or "" when it reads.
std::string failureOf(const std::string& text) {
  Image img;
  auto r = decode(text, [&](const Json& j) {
    // Null passes this check, but "[1]" fails with "cannot decode array into an image".
    requireObject(j, "an image");
    readField(j, "config", img.config);
    readField(j, "layers", img.layers);
    readField(j, "shared", img.shared);
  });
  // An empty string means the text decoded, so success cases list "" as their expected message.
  return r ? "" : r.error().text();
}

// What a hostile answer puts where a number, a string or a flag belongs becomes an
// error naming the field; nothing is converted behind the reader's back.
TEST(ReadField, ValuesOfTheWrongKindFailNamingThePath) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"config":{"digest":"d","size":12}})", ""},
      {R"({"config":{"size":"12"}})", "config.size: type must be number, but is string"},
      {R"({"config":{"size":true}})", "config.size: type must be number, but is boolean"},
      {R"({"config":{"size":1.5}})", "config.size: 1.5 is not a whole number"},
      {R"({"config":{"size":18446744073709551615}})", "config.size: 18446744073709551615 is out of range"},
      {R"({"config":{"digest":5}})", "config.digest: type must be string, but is number"},
      {R"({"config":[1]})", "config: cannot decode array into a layer"},
      {R"({"layers":[{"size":1},{"size":-3,"digest":{}}]})", "layers[1].digest: type must be string, but is object"},
      {R"({"layers":[7]})", "layers[0]: cannot decode number into a layer"},
      {R"({"layers":{"size":1}})", "layers: type must be array, but is object"},
      {R"({"shared":1})", "shared: type must be boolean, but is number"},
      {R"({"config":null,"layers":null,"shared":null,"unknown":[1,2]})", ""},
      {R"([1])", "cannot decode array into an image"},
      {R"({"config":)", "parse error at line 1, column 11: syntax error while parsing value - unexpected end of "
                       "input; expected '[', '{', or a literal"},
  };
  // The text is streamed after a failed expectation so the report names the failing case.
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.text), c.want) << c.text;
}

TEST(ReadField, IntegersFitTheirTypeOrFail) {
  auto read = [](const char* text, auto& out) {
    return decode(text, [&](const Json& j) { readField(j, "n", out); });
  };
  int32_t small = 0;
  // 2147483648 is one past INT32_MAX and fails, while -2147483648 takes the negative branch and
  // fits because int32_t is signed.
  EXPECT_FALSE(read(R"({"n":2147483648})", small));
  EXPECT_TRUE(read(R"({"n":-2147483648})", small));
  EXPECT_EQ(small, INT32_MIN);
  uint16_t port = 0;
  // -1 takes the negative branch, where an unsigned target never fits; 65536 is one past
  // uint16_t's maximum of 65535.
  EXPECT_FALSE(read(R"({"n":-1})", port));
  EXPECT_FALSE(read(R"({"n":65536})", port));
  EXPECT_TRUE(read(R"({"n":65535})", port));
  EXPECT_EQ(port, 65535);
  uint64_t big = 0;
  // UINT64_MAX is an unsigned JSON number that fits uint64_t, whereas the same value read into
  // Layer's int64_t size is out of range.
  EXPECT_TRUE(read(R"({"n":18446744073709551615})", big));
  EXPECT_EQ(big, UINT64_MAX);
  double cpus = 0;
  // A floating target accepts any number, whole ones included.
  EXPECT_TRUE(read(R"({"n":3})", cpus));
  EXPECT_EQ(cpus, 3.0);
}

TEST(ReadField, AbsentAndNullLeaveFieldsAndEmptyOptionals) {
  // label starts set to show that null resets an optional; name is absent from the text and keeps
  // its value.
  std::optional<std::string> label = "old";
  std::string name = "kept";
  ASSERT_TRUE(decode(R"({"label":null})", [&](const Json& j) {
    readField(j, "label", label);
    readField(j, "name", name);
  }));
  EXPECT_FALSE(label);
  EXPECT_EQ(name, "kept");
}

}  // namespace
}  // namespace tess::json
