#include <gtest/gtest.h>

#include "service/config.h"

namespace kestrovane::service {
namespace {

TEST(MaskConfigKey, HidesTheKeyValueAlsoInTextThatDoesNotParse) {
  const std::pair<const char*, const char*> cases[] = {
      // the file as written
      {"{\n  \"domainUrl\": \"https://x\",\n  \"key\": \"c2VjcmV0\",\n  \"printerName\": null\n}",
       "{\n  \"domainUrl\": \"https://x\",\n  \"key\": \"***\",\n  \"printerName\": null\n}"},
      // escapes inside the value and in the member name
      {R"({"key":"a\"b\\c","x":1})", R"({"key":"***","x":1})"},
      {R"({"k\u0065y" : "secret"})", R"({"k\u0065y" : "***"})"},
      // every occurrence, nested ones included; other members untouched
      {R"({"key":"one","printerMappings":{"key":"two"},"monkey":"kept"})",
       R"({"key":"***","printerMappings":{"key":"***"},"monkey":"kept"})"},
      // a key that is not a string
      {R"({"key": 12345, "domainUrl": "u"})", R"({"key": ***, "domainUrl": "u"})"},
      // broken files: an unterminated value, a missing comma, a truncated file
      {R"({"domainUrl":"u","key":"sk_live_abc)", R"({"domainUrl":"u","key":"***)"},
      {R"({"key":"secret" "domainUrl":"u"})", R"({"key":"***" "domainUrl":"u"})"},
      {R"({"key":)", R"({"key":)"},
      // a broken value is hidden up to the next comma, bracket or member name:
      // a missing colon, a stray character, blanks or a quote inside the key
      {R"({"key" "secret", "x": 1})", R"({"key" "***", "x": 1})"},
      {R"({"key"= "secret"})", R"({"key"*** "***"})"},
      {R"({"key": my secret key})", R"({"key": *** *** ***})"},
      {R"({"key": "sec"ret"})", R"({"key": "***"***"***)"},
      // names without quotes
      {R"({key: "secret", 'key': 'two words'})", R"({key: "***", 'key': *** ***})"},
      // a value that happens to read "key" hides nothing after it
      {R"({"domainUrl":"key","printerName":"P"})", R"({"domainUrl":"key","printerName":"P"})"},
      // the array form: the second element of the outermost array
      {R"(["https://x", "secret", null, [1, "x"], null, null, null])",
       R"(["https://x", "***", null, [1, "x"], null, null, null])"},
      // nothing to hide
      {R"({"key":""})", R"({"key":""})"},
      {"", ""},
      {"not json at all", "not json at all"},
  };
  for (const auto& [raw, masked] : cases) EXPECT_EQ(mask_config_key(raw), masked) << raw;
}

}  // namespace
}  // namespace kestrovane::service
