/*
 * Fixes how JSON text and parsed values turn into typed records, how failures are worded and how
 * values are written back. Item and Probe describe their fields through json_shape; read_json_text
 * follows that description straight from text and adds line and column to errors, while
 * read_json_value follows it over a parsed value and has no position to give. expect_errors sends
 * one bad text down both paths. The other tests check parse_json_text on its own and both layouts
 * of write_json. Messages are compared in full, so a changed word or column fails.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_reader.h"

namespace kestrovane::common {
namespace {

using nlohmann::json;

// A record to nest inside Probe, alone and in a list. Both fields are required because neither is
// optional; the default of "on" does not stand in for a missing member.
struct Item {
  std::string alias;
  bool on = false;

  // The shape is built on the first call and shared by reference afterwards. Its order is also the
  // order of the elements when an Item is written as an array, as in ["B", true].
  static const JsonRecordShape<Item>& json_shape() {
    static const JsonRecordShape<Item> shape{
        "Item", {json_field("alias", &Item::alias), json_field("on", &Item::on)}};
    return shape;
  }
};

// Covers the field types under test: string, unsigned number, boolean, generic JSON, list and
// nested record. Only name and size are required. The seven fields explain the "7 elements" in the
// messages.
struct Probe {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::string> note;
  std::optional<bool> flag;
  std::optional<json> extra;
  std::optional<std::vector<Item>> items;
  std::optional<Item> item;

  // The order of this list decides two things: which position an array element fills and which of
  // several missing fields is named.
  static const JsonRecordShape<Probe>& json_shape() {
    static const JsonRecordShape<Probe> shape{
        "Probe",
        {json_field("name", &Probe::name), json_field("size", &Probe::size),
         json_field("note", &Probe::note), json_field("flag", &Probe::flag),
         json_field("extra", &Probe::extra), json_field("items", &Probe::items),
         json_field("item", &Probe::item)}};
    return shape;
  }
};

// The error a text gives, and the one the same JSON gives once parsed (empty
// when the text is no JSON at all, "=" when it is the text's without position).
struct ErrorCase {
  const char* text;
  const char* text_error;
  const char* value_error;
};

// Searches from the end, so a value quoted in the message that happens to contain the same words
// stays whole. A message without a position comes back unchanged, since substr then takes
// everything.
std::string without_position(const std::string& message) {
  return message.substr(0, message.rfind(" at line "));
}

// Reads the text directly first, then parses it to a generic value and reads the record from that.
// The two errors must agree apart from the position, unless the case names a text of its own for
// the second path.
void expect_errors(const ErrorCase& c) {
  SCOPED_TRACE(c.text);
  const auto from_text = read_json_text<Probe>(c.text);
  ASSERT_FALSE(from_text.has_value());
  EXPECT_EQ(from_text.error(), c.text_error);
  // Duplicate fields end here as well, although their text is valid JSON: parsing keeps the last
  // of two equal names, so the parsed value no longer shows the duplicate.
  if (std::string(c.value_error).empty()) return;
  const auto parsed = parse_json_text(c.text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const auto from_value = read_json_value<Probe>(*parsed);
  ASSERT_FALSE(from_value.has_value());
  const std::string expected =
      std::string(c.value_error) == "=" ? without_position(c.text_error) : c.value_error;
  EXPECT_EQ(from_value.error(), expected);
}

TEST(JsonRecord, RecordLevelErrorsCarryTheirPosition) {
  // A missing field is reported at the closing brace, where its absence becomes certain: column 12
  // for {"name":"a"}. A duplicate is reported at the end of the repeated name, before its value is
  // read, and a first value of null counts as seen. For arrays that are too long, the text path
  // stops at the first extra element, while the value path knows the full length and reports 8.
  const ErrorCase cases[] = {
      {"{}", "missing field `name` at line 1 column 2", "="},
      {R"({"name":"a"})", "missing field `size` at line 1 column 12", "="},
      // Declaration order decides which missing field is named.
      {R"({"size":1})", "missing field `name` at line 1 column 10", "="},
      {" {\n\"size\":1\n} ", "missing field `name` at line 3 column 1", "="},
      {R"({"name":"a","name":"b","size":1})", "duplicate field `name` at line 1 column 18", ""},
      {R"({"note":null,"note":"x","name":"a","size":1})",
       "duplicate field `note` at line 1 column 19", ""},
      {R"({"name":"a", "name" :"b"})", "duplicate field `name` at line 1 column 19", ""},
      {R"({"name":"a","size":1,"item":{"alias":"x"}})", "missing field `on` at line 1 column 41",
       "="},
      {R"({"name":"a","size":1,"items":[{"on":true}]})",
       "missing field `alias` at line 1 column 41", "="},
      {R"(["a"])", "invalid length 1, expected struct Probe with 7 elements at line 1 column 5",
       "="},
      {R"([ ])", "invalid length 0, expected struct Probe with 7 elements at line 1 column 3", "="},
      {R"({"name":"a","size":1,"item":["x"]})",
       "invalid length 1, expected struct Item with 2 elements at line 1 column 33", "="},
      {R"(["a",1,null,null,null,null,null,3])", "trailing characters at line 1 column 33",
       "invalid length 8, expected fewer elements in array"},
      {R"(["a",1,null,null,null,null,null , ["x",true]])",
       "trailing characters at line 1 column 35",
       "invalid length 8, expected fewer elements in array"},
      {R"(["a",1,null,null,null,null,null,])", "trailing comma at line 1 column 33", ""},
      {R"({"name":"a","size":1,"item":["x",true,1]})", "trailing characters at line 1 column 39",
       "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) expect_errors(c);
}

TEST(JsonRecord, WrongKindsNameWhatWasFoundAndWhatWasExpected) {
  // Scalars are reported at their last character, as they must be read to be quoted: null in
  // {"name":null ends at column 12. The cases with a broken rest have no counterpart for parsed
  // values, because such a text cannot be parsed as a whole.
  const ErrorCase cases[] = {
      {"5", "invalid type: integer `5`, expected struct Probe at line 1 column 1", "="},
      {R"( "x")", "invalid type: string \"x\", expected struct Probe at line 1 column 4", "="},
      {"null", "invalid type: null, expected struct Probe at line 1 column 4", "="},
      {"true", "invalid type: boolean `true`, expected struct Probe at line 1 column 4", "="},
      {R"({"name":null,"size":1})", "invalid type: null, expected a string at line 1 column 12",
       "="},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9", "="},
      {R"({"name":-5})", "invalid type: integer `-5`, expected a string at line 1 column 10", "="},
      {R"({"name":false})", "invalid type: boolean `false`, expected a string at line 1 column 13",
       "="},
      // A sequence or map is known by its bracket: reported at the bracket.
      {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 9", "="},
      {R"({"name": {"a":1}})", "invalid type: map, expected a string at line 1 column 10", "="},
      {R"({"name":[1,})", "invalid type: sequence, expected a string at line 1 column 9", ""},
      {R"({"name":"a","size":1,"flag":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 34", "="},
      {R"({"name":"a","size":1,"flag":1.5})",
       "invalid type: floating point `1.5`, expected a boolean at line 1 column 31", "="},
      {R"({"name":"a","size":1,"items":{}})",
       "invalid type: map, expected a sequence at line 1 column 30", "="},
      {R"({"name":"a","size":1,"items":[5]})",
       "invalid type: integer `5`, expected struct Item at line 1 column 31", "="},
      {R"({"name":"a","size":1,"item":"x"})",
       "invalid type: string \"x\", expected struct Item at line 1 column 31", "="},
      {R"({"name":"a","size":1,"item":{"alias":"x","on":null}})",
       "invalid type: null, expected a boolean at line 1 column 50", "="},
      {"{\n  \"name\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 11",
       "="},
      // The first failure ends the reading: the broken rest is never looked at.
      {R"({"name":5,)", "invalid type: integer `5`, expected a string at line 1 column 9", ""},
  };
  for (const auto& c : cases) expect_errors(c);
}

TEST(JsonRecord, SizeIsAnUnsigned64BitWholeNumber) {
  // A negative integer has the right kind but the wrong value, so its message differs from the
  // others. A fraction or an exponent makes a number floating point even when it is whole, which
  // is why 1.0 and 1e2 are refused. The number 18446744073709551616 is 2^64, one more than the
  // type holds, and is read as floating point as well.
  const ErrorCase cases[] = {
      {R"({"name":"a","size":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 21",
       "="},
      {R"({"name":"a","size":-9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 39", "="},
      {R"({"name":"a","size":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 22", "="},
      {R"({"name":"a","size":1.0})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 22", "="},
      {R"({"name":"a","size":1e2})",
       "invalid type: floating point `100.0`, expected u64 at line 1 column 22", "="},
      {R"({"name":"a","size":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 39",
       "="},
      {R"({"name":"a","size":"5"})", "invalid type: string \"5\", expected u64 at line 1 column 22",
       "="},
      {R"({"name":"a","size":null})", "invalid type: null, expected u64 at line 1 column 23", "="},
      {R"({"name":"a","size":[]})", "invalid type: sequence, expected u64 at line 1 column 20",
       "="},
  };
  for (const auto& c : cases) expect_errors(c);

  // The smallest and the largest value that must be accepted.
  for (const char* text :
       {R"({"name":"a","size":0})", R"({"name":"a","size":18446744073709551615})"}) {
    const auto probe = read_json_text<Probe>(text);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    // Tells the two texts apart by their ending: the first closes with "0}", the second with "5}".
    EXPECT_EQ(probe->size, std::string(text).find("0}") != std::string::npos
                               ? 0u
                               : UINT64_C(18446744073709551615));
  }
  // A signed integer that a caller built (not parsed) still counts when it is
  // not negative.
  const auto built = read_json_value<Probe>(json{{"name", "a"}, {"size", 5}});
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(built->size, 5u);
}

TEST(JsonRecord, ReadsObjectFormWithOptionalsNestedRecordsAndUnknownMembers) {
  // The members come in another order than declared, "zzz" and "more" are unknown to Probe and
  // must be skipped, and the second list element uses the array form. Escapes and blanks appear in
  // both known and skipped parts.
  const std::string text = R"( {
    "zzz": {"a": [1, {"b": null}, 1e300], "c": "\u00e9\"", "d": [[[]]]},
    "item": {"on": true, "alias": "Bar"},
    "size": 42,
    "items": [{"alias": "A", "on": false}, ["B", true]],
    "extra": {"y": 2, "x": [1.5, "t"]},
    "name": "Kitchen \"1\"\n",
    "note": null,
    "more": -0.5e-3
  } )";
  const auto parsed = parse_json_text(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // Both paths must give the same record, so one set of checks serves for the two results.
  for (const auto& probe : {read_json_text<Probe>(text), read_json_value<Probe>(*parsed)}) {
    ASSERT_TRUE(probe.has_value()) << probe.error();
    EXPECT_EQ(probe->name, "Kitchen \"1\"\n");
    EXPECT_EQ(probe->size, 42u);
    EXPECT_FALSE(probe->note.has_value());
    EXPECT_FALSE(probe->flag.has_value());
    ASSERT_TRUE(probe->extra.has_value());
    // The members come out as x, y although the text has y first: a generic value keeps its
    // members sorted by name.
    EXPECT_EQ(write_json(*probe->extra), R"({"x":[1.5,"t"],"y":2})");
    ASSERT_TRUE(probe->items.has_value());
    ASSERT_EQ(probe->items->size(), 2u);
    EXPECT_EQ((*probe->items)[0].alias, "A");
    EXPECT_FALSE((*probe->items)[0].on);
    EXPECT_EQ((*probe->items)[1].alias, "B");
    EXPECT_TRUE((*probe->items)[1].on);
    ASSERT_TRUE(probe->item.has_value());
    EXPECT_EQ(probe->item->alias, "Bar");
    EXPECT_TRUE(probe->item->on);
  }
  // A skipped number is checked for its syntax only, never converted.
  const auto skipped = read_json_text<Probe>(R"({"zzz":[1e999,-1e999],"name":"a","size":1})");
  EXPECT_TRUE(skipped.has_value()) << skipped.error();
}

TEST(JsonRecord, ArrayFormReadsLikeObjectFormAndNullMeansAbsent) {
  // Elements are matched by position to the order in Probe's shape: 7 goes to size, true to flag
  // and the empty list to items.
  const std::string array_form = R"(["a", 7, null, true, null, [], null])";
  const std::string object_form =
      R"({"name":"a","size":7,"note":null,"flag":true,"extra":null,"items":[],"item":null})";
  for (const auto& text : {array_form, object_form}) {
    SCOPED_TRACE(text);
    const auto probe = read_json_text<Probe>(text);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    EXPECT_EQ(probe->name, "a");
    EXPECT_EQ(probe->size, 7u);
    EXPECT_FALSE(probe->note.has_value());
    EXPECT_EQ(probe->flag, true);
    EXPECT_FALSE(probe->extra.has_value());
    // An empty list is a present value; only null or a missing member leaves the optional empty.
    ASSERT_TRUE(probe->items.has_value());
    EXPECT_TRUE(probe->items->empty());
    EXPECT_FALSE(probe->item.has_value());
  }
  // A generic field keeps any kind but null.
  for (const char* extra : {R"("text")", "3", "[1,2]", "false"}) {
    const auto probe =
        read_json_text<Probe>(std::string(R"({"name":"a","size":1,"extra":)") + extra + "}");
    ASSERT_TRUE(probe.has_value()) << probe.error();
    ASSERT_TRUE(probe->extra.has_value());
    // Each sample is already in the compact form, so writing the value must give back the same
    // characters.
    EXPECT_EQ(write_json(*probe->extra), extra);
  }
}

TEST(JsonRecord, ListsAndScalarsReadAtTopLevel) {
  // A list of records, or a plain scalar, can be the target type itself; a surrounding record is
  // not needed.
  const auto items = read_json_text<std::vector<Item>>(R"([{"alias":"a","on":true}])");
  ASSERT_TRUE(items.has_value()) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].alias, "a");
  EXPECT_EQ(read_json_text<std::vector<Item>>("{}").error(),
            "invalid type: map, expected a sequence at line 1 column 1");
  EXPECT_EQ(read_json_value<std::string>(json(true)).error(),
            "invalid type: boolean `true`, expected a string");
  // After the value only blanks may follow. The first string ends at column 3, and the error
  // points at the opening quote of the second one.
  EXPECT_EQ(read_json_text<std::string>(R"("a" "b")").error(),
            "trailing characters at line 1 column 5");
}

TEST(JsonReader, SyntaxErrorsCarryThePositionWhereTheyWereSeen) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,}", "expected value at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {R"("a\)", "EOF while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"("\u12x4")", "invalid escape at line 1 column 6"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc3\xa9\xc3\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"[1e999]", "number out of range at line 1 column 6"},
      {"-1e309", "number out of range at line 1 column 6"},
      {"1x", "trailing characters at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto value = parse_json_text(text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), message);
  }
}

TEST(JsonReader, SkippedMembersAreCheckedWithTheSameTexts) {
  // Probe has no field "zzz", so these faults are met while skipping its value. The texts also
  // lack name and size; getting the syntax error and not "missing field" shows that skipped parts
  // are checked on the way.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"zzz":[1,]})", "trailing comma at line 1 column 11"},
      {R"({"zzz":{"a" 1}})", "expected `:` at line 1 column 13"},
      {R"({"zzz":{"a":1,}})", "trailing comma at line 1 column 15"},
      {R"({"zzz":[1 2]})", "expected `,` or `]` at line 1 column 11"},
      {R"({"zzz":{3:1}})", "key must be a string at line 1 column 9"},
      {R"({"zzz":"\q"})", "invalid escape at line 1 column 10"},
      {R"({"zzz":[)", "EOF while parsing a list at line 1 column 8"},
      {R"({"zzz":01})", "invalid number at line 1 column 9"},
      {R"({"zzz":x})", "expected value at line 1 column 8"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto probe = read_json_text<Probe>(text);
    ASSERT_FALSE(probe.has_value());
    EXPECT_EQ(probe.error(), message);
  }
}

TEST(JsonReader, NestingIsLimitedSoHostileTextCannotExhaustTheStack) {
  // The limit lies between 127 levels, which pass, and 128, which fail at the opening bracket that
  // goes one too deep.
  const std::string fine = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json_text(fine).has_value());
  EXPECT_EQ(parse_json_text(std::string(128, '[') + std::string(128, ']')).error(),
            "recursion limit exceeded at line 1 column 128");
  // These brackets are never closed, yet the error is the same: reading stops at the limit and
  // does not go on to find the end of the text.
  EXPECT_EQ(parse_json_text(std::string(100000, '[')).error(),
            "recursion limit exceeded at line 1 column 128");
  // A skipped member is walked without recursion, at any depth.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto probe = read_json_text<Probe>(R"({"zzz":)" + deep + R"(,"name":"a","size":1})");
  EXPECT_TRUE(probe.has_value()) << probe.error();
}

TEST(JsonReader, GenericValuesKeepNumberKindsAndSortMembers) {
  const auto value = parse_json_text(
      R"([0, -1, 18446744073709551615, 18446744073709551616, 1.5, -9223372036854775808,
          -9223372036854775809, 1E2, 1e-400])");
  ASSERT_TRUE(value.has_value()) << value.error();
  using Type = json::value_t;
  // One expected kind for each number above. Integers that are not negative become unsigned and
  // negative ones signed; those beyond 64 bits, by one at either end here, become floating point,
  // as does 1E2 because of its exponent.
  const Type kinds[] = {Type::number_unsigned, Type::number_integer, Type::number_unsigned,
                        Type::number_float,    Type::number_float,   Type::number_integer,
                        Type::number_float,    Type::number_float,   Type::number_float};
  // Stops the test on a different length, since the loop below indexes both sequences together.
  ASSERT_EQ(value->size(), std::size(kinds));
  for (std::size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ((*value)[i].type(), kinds[i]) << i;
  EXPECT_EQ((*value)[2].get<std::uint64_t>(), UINT64_C(18446744073709551615));
  EXPECT_EQ((*value)[5].get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ((*value)[7].get<double>(), 100.0);
  // A number too small to represent becomes zero without an error, unlike one that is too large.
  EXPECT_EQ((*value)[8].get<double>(), 0.0);

  // Members in ascending byte order; a repeated name keeps its last value.
  const auto object = parse_json_text(R"({"b":1,"\u00e9":0,"B":2,"a":{"z":1,"y":2},"b":3})");
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(write_json(*object), "{\"B\":2,\"a\":{\"y\":2,\"z\":1},\"b\":3,\"\xc3\xa9\":0}");
}

TEST(JsonReader, StringEscapesAreDecoded) {
  const auto value = parse_json_text(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00\u0000")");
  ASSERT_TRUE(value.has_value()) << value.error();
  // The count is 8 bytes for the short escapes, 1 for A, 2 and 3 for the next two characters, 4
  // for the surrogate pair, which stands for a single code point, and 1 for the final zero: 19.
  // Without that length the zero would be lost.
  EXPECT_EQ(value->get<std::string>(),
            std::string("\"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\0", 19));
  // Text with UTF-8 of its own passes through.
  EXPECT_EQ(parse_json_text("\"\xe2\x82\xac \xf0\x9f\x98\x80\"")->get<std::string>(),
            "\xe2\x82\xac \xf0\x9f\x98\x80");
}

TEST(JsonReader, FoundValuesAreShownAsTheReaderSawThem) {
  // Floating point numbers always show a fraction or an exponent, so they cannot be mistaken for
  // integers. The exponent form starts at 1e16 on the large side and below 0.00001 on the small
  // side; the neighbours in the table mark both borders.
  const std::pair<json, const char*> cases[] = {
      {1.0, "floating point `1.0`"},
      {1.5, "floating point `1.5`"},
      {-2.5, "floating point `-2.5`"},
      {100.0, "floating point `100.0`"},
      {0.1, "floating point `0.1`"},
      {123456.789, "floating point `123456.789`"},
      {1234567890123456.0, "floating point `1234567890123456.0`"},
      {1e16, "floating point `1e16`"},
      {1.8446744073709552e19, "floating point `1.8446744073709552e19`"},
      {1.5e300, "floating point `1.5e300`"},
      {1e-5, "floating point `0.00001`"},
      {1e-6, "floating point `1e-6`"},
      {5e-324, "floating point `5e-324`"},
      {0.0, "floating point `0.0`"},
      {UINT64_C(18446744073709551615), "integer `18446744073709551615`"},
      {std::int64_t{-7}, "integer `-7`"},
      {json::array(), "sequence"},
      {json::object(), "map"},
      {nullptr, "null"},
      {"plain text", "string \"plain text\""},
      {"q\"b\\s\n\t\r", "string \"q\\\"b\\\\s\\n\\t\\r\""},
      // Characters that would not show as themselves are written as code points.
      {std::string("\x01\x7f\xc2\xa0\xc2\xad\xcc\x81", 8),
       "string \"\\u{1}\\u{7f}\\u{a0}\\u{ad}\\u{301}\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "string \"caf\xc3\xa9 \xe2\x82\xac\""},
  };
  for (const auto& [value, found] : cases) {
    SCOPED_TRACE(found);
    // Asking for a boolean makes every value in the table the wrong kind, so each message has to
    // quote what was found. No position follows, because the values were built in code and not
    // read from text.
    EXPECT_EQ(read_json_value<bool>(value).error(),
              std::string("invalid type: ") + found + ", expected a boolean");
  }
  // The same texts from JSON text.
  EXPECT_EQ(read_json_text<bool>("[1.0]").error(),
            "invalid type: sequence, expected a boolean at line 1 column 1");
  // The number is shown from its value and not copied from the text, so the trailing zero is gone,
  // while the column still counts all five characters.
  EXPECT_EQ(read_json_text<bool>("12.50").error(),
            "invalid type: floating point `12.5`, expected a boolean at line 1 column 5");
  // The column counts the escapes as they stand in the text: the eleven characters of the source,
  // not the three of the decoded string.
  EXPECT_EQ(read_json_text<bool>(R"("a\u0001\"")").error(),
            "invalid type: string \"a\\u{1}\\\"\", expected a boolean at line 1 column 11");
}

TEST(JsonWriter, WritesBothLayouts) {
  // The members are listed out of order so that the sorting shows in the output. The doubled
  // braces are needed: nlohmann makes an object only from a list of name and value pairs, so {"k",
  // ...} alone would become an array of two.
  json value = {{"name", "a"},
                {"empty_object", json::object()},
                {"empty_list", json::array()},
                {"list", {1, -2, 1.5, true, nullptr}},
                {"nested", {{"k", {{"deep", "x"}}}}}};
  EXPECT_EQ(write_json(value, JsonLayout::COMPACT),
            R"({"empty_list":[],"empty_object":{},"list":[1,-2,1.5,true,null],)"
            R"("name":"a","nested":{"k":{"deep":"x"}}})");
  // Every member and element gets a line of its own at two more blanks for each level, but empty
  // lists and objects stay closed up on one line.
  EXPECT_EQ(write_json(value, JsonLayout::INDENTED),
            "{\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    -2,\n"
            "    1.5,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"name\": \"a\",\n"
            "  \"nested\": {\n"
            "    \"k\": {\n"
            "      \"deep\": \"x\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_json(json::object(), JsonLayout::INDENTED), "{}");
  EXPECT_EQ(write_json(json::array(), JsonLayout::INDENTED), "[]");

  // Written text reads back as the same value.
  const auto back = parse_json_text(write_json(value, JsonLayout::INDENTED));
  ASSERT_TRUE(back.has_value()) << back.error();
  // The 1 was built as a signed integer and comes back unsigned. The comparison still holds
  // because nlohmann compares numbers by value and not by their stored kind.
  EXPECT_EQ(*back, value);
}

TEST(JsonWriter, RecordsKeepTheirDeclaredOrder) {
  // This type keeps members in the order they were added, unlike plain json.
  nlohmann::ordered_json record;
  record["domainUrl"] = "https://example.test";
  record["key"] = "k";
  // The inner object is a plain json value and was sorted when it was built, so "a" comes before
  // "z" in the output while the outer members keep their order.
  record["printerMappings"] = json{{"z", "P1"}, {"a", "P2"}};
  record["drawerPin"] = nullptr;
  EXPECT_EQ(
      write_json(record),
      R"({"domainUrl":"https://example.test","key":"k","printerMappings":{"a":"P2","z":"P1"},)"
      R"("drawerPin":null})");
  EXPECT_EQ(write_json(record, JsonLayout::INDENTED),
            "{\n  \"domainUrl\": \"https://example.test\",\n  \"key\": \"k\",\n"
            "  \"printerMappings\": {\n    \"a\": \"P2\",\n    \"z\": \"P1\"\n  },\n"
            "  \"drawerPin\": null\n}");
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControlsAndNeverFails) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Invalid UTF-8 is written as U+FFFD instead of failing.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
  };
  for (const auto& [text, written] : cases) {
    // The dump function of nlohmann throws on invalid UTF-8 by default, so the replacement
    // character has to be asked for. A lone string has nothing to indent, and both layouts and
    // both value types must therefore give the same text.
    EXPECT_EQ(write_json(json(text)), written);
    EXPECT_EQ(write_json(nlohmann::ordered_json(text), JsonLayout::INDENTED), written);
  }
}

}  // namespace
}  // namespace kestrovane::common
