#include "common/base64.h"

#include <gtest/gtest.h>

namespace kestrovane::common {
namespace {

TEST(Base64, DecodesCanonicalTextAndRoundTrips) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},        {"Zg==", "f"},        {"Zm8=", "fo"},
      {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"+/8=", "\xFB\xFF"},
  };
  for (const auto& [text, bytes] : cases) {
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes) << text;
    EXPECT_EQ(base64_encode(bytes), text);
  }
  const std::string all_bytes = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
  }();
  EXPECT_EQ(base64_decode(base64_encode(all_bytes)).value(), all_bytes);
}

TEST(Base64, RejectsEveryNonCanonicalForm) {
  const char* cases[] = {
      "Zg",                          // padding missing
      "Zg=",                         // padding short
      "Zg===",                       // padding long
      "Zm9v====",                    // a whole block of padding
      "Zh==",                        // unused bits not zero
      "Zm9=",                        // unused bits not zero
      "Zm9v\n",                      // line break
      "Zm9v\r\nZm9v",                // line break inside
      " Zm9v",                       // white space
      "Zm 9v",                       // white space inside
      "-_8=",                        // URL-safe letters
      "Zg==Zg==",                    // padding in the middle
      "=Zm9",                        // padding first
      "data:image/png;base64,Zm9v",  // data-URL prefix
      "Zm9v\x80\x41\x41\x41",        // bytes past ASCII, each of them
      "Zm9v\xFF\xFF==",
      "Zm9v\xC3\xA9Q=",  // a non-ASCII letter in UTF-8
  };
  for (const char* text : cases) {
    auto decoded = base64_decode(text);
    EXPECT_FALSE(decoded) << '"' << text << "\" decoded to " << decoded.value_or("");
    if (!decoded) {
      EXPECT_FALSE(decoded.error().empty());
    }
  }
}

TEST(Base64, NamesTheReason) {
  EXPECT_EQ(base64_decode("Zm 9v").error(), "invalid symbol 0x20 at offset 2");
  EXPECT_EQ(base64_decode("Zm9v\xE9"
                          "AAA")
                .error(),
            "invalid symbol 0xE9 at offset 4");
  EXPECT_EQ(base64_decode("Zm9").error(), "invalid length 3: not a multiple of 4");
  EXPECT_EQ(base64_decode("Zh==").error(), "invalid padding or non-zero trailing bits");
}

}  // namespace
}  // namespace kestrovane::common
