/*
 * Feeds JSON text and already parsed JSON values to the configuration readers and checks either
 * the record that comes out or the exact error wording. A table row goes through a reader and then
 * through outcome, which turns success and failure alike into one string to compare with the
 * expected one. Because a good record is compared by its written form, the reader tables also
 * depend on write_config_json in its compact layout. The last test checks the writer against a
 * literal text, then feeds its output back to the text reader.
 */
#include "service/config.h"

#include <gtest/gtest.h>

namespace kestrovane::service {
namespace {

// What a reading gives: the record written back compactly, or the error text.
std::string outcome(const tl::expected<Config, std::string>& read) {
  // A record's text starts with a brace, so it cannot be mistaken for a failure. Going through the
  // writer also keeps an absent additional list apart from an empty one: the first leaves no
  // member at all, the second gives `[]`.
  return read ? write_config_json(*read, ConfigLayout::Compact) : "error: " + read.error();
}

// The text of a record with only the two required strings set. Four absent optional members appear
// as null, while an absent additionalPrinterMappings is left out altogether. Inputs with missing
// members, explicit nulls or unknown members share this text, which shows that the reader treats
// them alike.
constexpr const char* MINIMAL_WRITTEN =
    R"({"domainUrl":"u","key":"k","printerName":null,"printerMappings":null,)"
    R"("openDrawerAfterPrint":null,"drawerPin":null})";

struct Case {
  const char* name;
  const char* text;
  std::string expected;  // compact record, or "error: ..."
};

// The object form goes by name, so `key` may come before `domainUrl`; the array form goes by
// position and needs seven elements. With six, the closing bracket at column 29 is reported as a
// wrong length. With eight, the reader stops at the extra element, column 35, and calls it
// trailing characters.
TEST(ParseConfigJson, ReadsTheObjectAndArrayFormsWithTheReadersTexts) {
  // The column shows when the reader gives up. A missing field is noticed at the closing brace:
  // `{"domainUrl":"u"}` has 17 characters, hence column 17. A repeated name is refused at the
  // closing quote of its second occurrence, before its value is read: the second `drawerPin`
  // covers columns 45 to 55, and the null given first already counts as an occurrence. A wrong
  // scalar is reported at its last character, a wrong map at its opening brace.
  const Case cases[] = {
      {"empty object", "{}", "error: missing field `domainUrl` at line 1 column 2"},
      {"no key", R"({"domainUrl":"u"})", "error: missing field `key` at line 1 column 17"},
      {"missing fields in declaration order", R"({"printerName":"p"})",
       "error: missing field `domainUrl` at line 1 column 19"},
      {"minimal", R"({"key":"k","domainUrl":"u"})", MINIMAL_WRITTEN},
      {"nulls are absent",
       R"({"domainUrl":"u","key":"k","printerName":null,"printerMappings":null,)"
       R"("additionalPrinterMappings":null,"openDrawerAfterPrint":null,"drawerPin":null})",
       MINIMAL_WRITTEN},
      {"unknown members are skipped",
       R"({"Key":1,"domainUrl":"u","extra":{"deep":[1,{"x":null}]},"key":"k"})", MINIMAL_WRITTEN},
      {"everything, mappings sorted",
       "{\n \"domainUrl\": \"https://o.example\", \"key\": \"k\", \"printerName\": \"POS80\",\n"
       " \"printerMappings\": {\"Kitchen\": {\"printerName\": \"EPSON\", \"isThermal\": true}, "
       "\"Bar\": \"B\"},\n"
       " \"additionalPrinterMappings\": [{\"printerName\": \"P2\", \"kitchenAlias\": \"Kitchen\"}, "
       "[\"Bar\", \"P3\"]],\n"
       " \"openDrawerAfterPrint\": true, \"drawerPin\": false\n}",
       R"({"domainUrl":"https://o.example","key":"k","printerName":"POS80",)"
       R"("printerMappings":{"Bar":"B","Kitchen":{"isThermal":true,"printerName":"EPSON"}},)"
       R"("additionalPrinterMappings":[{"kitchenAlias":"Kitchen","printerName":"P2"},)"
       R"({"kitchenAlias":"Bar","printerName":"P3"}],"openDrawerAfterPrint":true,"drawerPin":false})"},
      {"a repeated mapping name keeps its last value",
       R"({"domainUrl":"u","key":"k","printerMappings":{"A":"1","A":"2"}})",
       R"({"domainUrl":"u","key":"k","printerName":null,"printerMappings":{"A":"2"},)"
       R"("openDrawerAfterPrint":null,"drawerPin":null})"},
      {"mappings of another kind are kept",
       R"({"domainUrl":"u","key":"k","printerMappings":[1,"x",2.5]})",
       R"({"domainUrl":"u","key":"k","printerName":null,"printerMappings":[1,"x",2.5],)"
       R"("openDrawerAfterPrint":null,"drawerPin":null})"},
      {"empty list stays", R"({"domainUrl":"u","key":"k","additionalPrinterMappings":[]})",
       R"({"domainUrl":"u","key":"k","printerName":null,"printerMappings":null,)"
       R"("additionalPrinterMappings":[],"openDrawerAfterPrint":null,"drawerPin":null})"},
      {"array form with every element", R"(["u","k",null,null,null,null,null])", MINIMAL_WRITTEN},
      {"array form with 6 elements", R"(["u","k",null,null,null,null])",
       "error: invalid length 6, expected struct Config with 7 elements at line 1 column 29"},
      {"array form with 8 elements", R"(["u","k",null,null,null,null,null,1])",
       "error: trailing characters at line 1 column 35"},
      {"duplicate after null", R"({"domainUrl":"u","key":"k","drawerPin":null,"drawerPin":true})",
       "error: duplicate field `drawerPin` at line 1 column 55"},
      {"duplicate required", R"({"domainUrl":"u","domainUrl":"v","key":"k"})",
       "error: duplicate field `domainUrl` at line 1 column 28"},
      {"domainUrl null", R"({"domainUrl":null,"key":"k"})",
       "error: invalid type: null, expected a string at line 1 column 17"},
      {"flag as text", R"({"domainUrl":"u","key":"k","openDrawerAfterPrint":"true"})",
       "error: invalid type: string \"true\", expected a boolean at line 1 column 56"},
      {"flag as number", R"({"domainUrl":"u","key":"k","drawerPin":1})",
       "error: invalid type: integer `1`, expected a boolean at line 1 column 40"},
      {"key as float", R"({"domainUrl":"u","key":1.0})",
       "error: invalid type: floating point `1.0`, expected a string at line 1 column 26"},
      {"list as map", R"({"domainUrl":"u","key":"k","additionalPrinterMappings":{}})",
       "error: invalid type: map, expected a sequence at line 1 column 56"},
      {"row of the wrong kind", R"({"domainUrl":"u","key":"k","additionalPrinterMappings":[true]})",
       "error: invalid type: boolean `true`, expected struct AdditionalPrinterMapping at line 1 "
       "column 60"},
      {"row without printerName",
       R"({"domainUrl":"u","key":"k","additionalPrinterMappings":[{"kitchenAlias":"A"}]})",
       "error: missing field `printerName` at line 1 column 76"},
      {"row without both names", R"({"domainUrl":"u","key":"k","additionalPrinterMappings":[{}]})",
       "error: missing field `kitchenAlias` at line 1 column 58"},
      {"row array with one element",
       R"({"domainUrl":"u","key":"k","additionalPrinterMappings":[["A"]]})",
       "error: invalid length 1, expected struct AdditionalPrinterMapping with 2 elements at line "
       "1 column 61"},
      {"record of the wrong kind", R"("config")",
       "error: invalid type: string \"config\", expected struct Config at line 1 column 8"},
      {"text after the record", R"({"domainUrl":"u","key":"k"} x)",
       "error: trailing characters at line 1 column 29"},
      {"syntax error with position", "{\n  \"domainUrl\": \"u\"\n  \"key\": \"k\"}",
       "error: expected `,` or `}` at line 3 column 3"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed name tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_config_json(c.text)), c.expected) << c.name;
}

// There is no text left to point into, so the errors carry no line or column. An overlong array is
// also worded differently: eight elements give `invalid length 8` here, where the text reader
// speaks of trailing characters.
TEST(DecodeConfigArg, ReadsParsedValuesWithoutPositions) {
  const Case cases[] = {
      {"object", R"({"key":"k","domainUrl":"u","unknown":[1]})", MINIMAL_WRITTEN},
      {"array", R"(["u","k",null,null,null,null,null])", MINIMAL_WRITTEN},
      {"no key", R"({"domainUrl":"u"})", "error: missing field `key`"},
      {"array too short", R"(["u","k"])",
       "error: invalid length 2, expected struct Config with 7 elements"},
      {"array too long", R"(["u","k",null,null,null,null,null,null])",
       "error: invalid length 8, expected fewer elements in array"},
      {"a number", "5", "error: invalid type: integer `5`, expected struct Config"},
      {"null", "null", "error: invalid type: null, expected struct Config"},
      {"flag as text", R"({"domainUrl":"u","key":"k","drawerPin":"true"})",
       "error: invalid type: string \"true\", expected a boolean"},
      {"row without printerName",
       R"({"domainUrl":"u","key":"k","additionalPrinterMappings":[{"kitchenAlias":"A"}]})",
       "error: missing field `printerName`"},
  };
  for (const auto& c : cases) {
    // json::parse throws on malformed text, so a row in this table must hold valid JSON; syntax
    // errors belong in the table for parse_config_json.
    EXPECT_EQ(outcome(decode_config_arg(nlohmann::json::parse(c.text))), c.expected) << c.name;
  }
}

TEST(WriteConfigJson, KeepsDeclaredOrderInTheIndentedLayoutAndRoundTrips) {
  Config config;
  config.domain_url = "https://o.example/\"q\"\\";
  config.key = "k\x01\n✅";
  // nlohmann::json keeps object members sorted by name, so z, a, e are written as a, e, z. The
  // empty object stays `{}` on one line even in the indented layout.
  config.printer_mappings = nlohmann::json::parse(R"({"z":"Z","a":{"printerName":"A"},"e":{}})");
  config.additional_printer_mappings = std::vector<AdditionalPrinterMapping>{{"a", "P"}};
  config.drawer_pin = true;
  EXPECT_EQ(write_config_json(config, ConfigLayout::Indented),
            "{\n"
            "  \"domainUrl\": \"https://o.example/\\\"q\\\"\\\\\",\n"
            "  \"key\": \"k\\u0001\\n✅\",\n"
            "  \"printerName\": null,\n"
            "  \"printerMappings\": {\n"
            "    \"a\": {\n"
            "      \"printerName\": \"A\"\n"
            "    },\n"
            "    \"e\": {},\n"
            "    \"z\": \"Z\"\n"
            "  },\n"
            "  \"additionalPrinterMappings\": [\n"
            "    {\n"
            "      \"kitchenAlias\": \"a\",\n"
            "      \"printerName\": \"P\"\n"
            "    }\n"
            "  ],\n"
            "  \"openDrawerAfterPrint\": null,\n"
            "  \"drawerPin\": true\n"
            "}");
  for (auto layout : {ConfigLayout::Indented, ConfigLayout::Compact}) {
    // value() throws when the read failed, so an error ends the test here instead of reaching the
    // comparison.
    EXPECT_EQ(parse_config_json(write_config_json(config, layout)).value(), config);
  }

  // A mapping table holding JSON null is written as null and reads back absent.
  config.printer_mappings = nlohmann::json(nullptr);
  auto back = parse_config_json(write_config_json(config, ConfigLayout::Indented)).value();
  // The optional held a value before writing, namely JSON null, and holds none after reading.
  // std::optional tells these two states apart, so the check looks at this one member instead of
  // comparing the whole record.
  EXPECT_EQ(back.printer_mappings, std::nullopt);
}

}  // namespace
}  // namespace kestrovane::service
