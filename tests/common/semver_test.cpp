/*
 * Checks how version texts are parsed into numbers and identifier lists, and how two parsed
 * versions rank against each other. The ranking cases parse both texts first, so a parser fault
 * shows up there as well. Refused texts must come with a non-empty error, and a few of those are
 * pinned word for word.
 */
#include "common/semver.h"

#include <gtest/gtest.h>

namespace kestrovane::common {
namespace {

// Reduces a comparison to -1, 0 or 1. If either text does not parse it returns 99, which equals no
// expected sign or its negation, so the case fails in both directions.
int order(const char* a, const char* b) {
  auto va = parse_semver(a);
  auto vb = parse_semver(b);
  EXPECT_TRUE(va.has_value()) << a << ": " << va.error();
  EXPECT_TRUE(vb.has_value()) << b << ": " << vb.error();
  if (!va || !vb) return 99;
  const auto c = compare_semver(*va, *vb);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(SemVerOrder, RanksByNumbersThenPreReleaseThenBuild) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of a compared with b
  };
  // 18446744073709551615 is the largest unsigned 64-bit value, so the major numbers must not pass
  // through a signed or floating type. Numeric pre-release identifiers may be larger still and yet
  // rank by value, where text order would put the 9s above the 1. In build metadata 2 ranks below
  // 10, and 007 ranks above 7 although their values are equal.
  const Case cases[] = {
      {"3.0.2", "3.0.2", 0},
      {"3.0.3", "3.0.2", 1},
      {"3.1.0", "3.0.2", 1},
      {"4.0.0", "3.9.9", 1},
      {"3.0.10", "3.0.9", 1},  // by value, not text
      {"18446744073709551615.0.0", "18446744073709551614.9.9", 1},
      // A pre-release ranks below its release.
      {"3.0.2-beta", "3.0.2", -1},
      {"3.0.3-alpha", "3.0.2", 1},
      // The precedence chain of the standard.
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", -1},
      {"1.0.0-Z", "1.0.0-a", -1},  // ASCII order
      // Build metadata breaks ties last.
      {"3.0.2+1", "3.0.2", 1},
      {"3.0.2-beta+1", "3.0.2", -1},
      {"3.0.2+2", "3.0.2+10", -1},
      {"3.0.2+007", "3.0.2+7", 1},
      {"3.0.2+9", "3.0.2+a", -1},
      {"3.0.2+a", "3.0.2+b", -1},
      {"3.0.2+a", "3.0.2+a.1", -1},
      {"3.0.2+a.b", "3.0.2+a.b", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // The swapped pair must give the opposite sign, and 0 stays 0.
    EXPECT_EQ(order(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(SemVerParse, ReadsEveryPart) {
  // The first hyphen opens the pre-release and the plus opens the build part; later hyphens belong
  // to their identifier, so "1-x" and "007-y" stay whole.
  auto v = parse_semver("1.20.300-rc.1-x.0+build.007-y");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 300u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1-x", "0"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007-y"}));
}

TEST(SemVerParse, RefusesAnythingButTheStrictForm) {
  // 18446744073709551616 is one more than 64 bits hold and must be refused, not wrapped to 0. "01"
  // is refused as a numeric identifier, while "0a" below passes because it has a letter.
  const char* bad[] = {
      "",           "v3.0.2",
      "3.0",        "3",
      " 3.0.2",     "3.0.2 ",
      "3.0.2\n",    "03.0.2",
      "3.00.2",     "3.0.02",
      "3.0.2-",     "3.0.2+",
      "3.0.2-01",   "3.0.2-a..b",
      "3.0.2+a..b", "3.0.2-a_b",
      "3.0.2+a+b",  "3.0.2.1",
      "3.0.-2",     "3..2",
      "3.0.x",      "18446744073709551616.0.0",
      "3.0.2-é",
  };
  for (const char* text : bad) {
    auto v = parse_semver(text);
    EXPECT_FALSE(v.has_value()) << '"' << text << '"';
    // EXPECT_FALSE does not end the test, and error() may only be read when there is no value.
    if (!v) {
      EXPECT_FALSE(v.error().empty()) << text;
    }
  }
  // Leading zeros are fine in build metadata and in alphanumeric identifiers.
  EXPECT_TRUE(parse_semver("3.0.2-0a+001").has_value());
}

TEST(SemVerParse, DescribesTheFault) {
  EXPECT_EQ(parse_semver("v3.0.2").error(),
            "unexpected character 'v' while parsing major version number");
  EXPECT_EQ(parse_semver("3.0").error(), "unexpected end of input after minor version number");
  EXPECT_EQ(parse_semver("").error(), "empty string, expected a semver version");
}

}  // namespace
}  // namespace kestrovane::common
