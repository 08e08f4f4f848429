#include "detect/slug.h"

#include <gtest/gtest.h>

namespace tess::detect {
namespace {

TEST(Slugify, Cases) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Shop_Front.Web", "shop-front-web"},
           {"Feature/Login_Page", "feature-login-page"},
           {"--a--b--", "a-b"},
           {"ÄÖÜ", ""},
           {"Café au lait", "caf-au-lait"},
           // Characters whose lower case is an ASCII letter count as letters.
           {"İSTANBUL", "istanbul"},
           {"\u212Aelvin", "kelvin"},
           {"", ""},
           {"\xff\xfe" "abc", "abc"},
       }) {
    EXPECT_EQ(slugify(c.in), c.want) << c.in;
  }
}

TEST(Slugify, CutsTo63WithoutTrailingHyphen) {
  std::string eighty(80, 'a');
  EXPECT_EQ(slugify(eighty), std::string(63, 'a'));
  // The 63rd character would be a hyphen: cut, then trimmed again.
  std::string name = std::string(62, 'b') + "-" + std::string(17, 'c');
  EXPECT_EQ(slugify(name), std::string(62, 'b'));
  EXPECT_EQ(slugify(std::string(63, 'x')), std::string(63, 'x'));
}

}  // namespace
}  // namespace tess::detect
