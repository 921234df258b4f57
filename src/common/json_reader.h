#pragma once
// Reading JSON: generic values and records, from JSON text or from an already
// parsed nlohmann::json, with the reader's error texts.
//
// A record is a default-constructible struct that lists its fields, in
// declaration order, in a static `json_shape()`:
//
//   struct Item {
//     std::string alias;
//     std::optional<bool> on;
//     static const JsonRecordShape<Item>& json_shape() {
//       static const JsonRecordShape<Item> shape{
//           "Item", {json_field("alias", &Item::alias), json_field("on", &Item::on)}};
//       return shape;
//     }
//   };
//   tl::expected<Item, std::string> item = read_json_text<Item>(R"({"alias":"Bar"})");
//   tl::expected<Item, std::string> same = read_json_value<Item>(nlohmann::json::array({"Bar",
//   nullptr}));
//
// Field types: std::string ("a string"), bool ("a boolean"), std::uint64_t
// ("u64"), nlohmann::json (any value), std::vector<T> ("a sequence"), another
// record ("struct {Name}"), and std::optional<T> of any of these. An optional
// field may be missing or null (both leave it empty); every other field is
// required.
//
// A record is read from an object (members in any order, unknown members
// skipped whatever they hold) or from an array of its field values in
// declaration order. Failures, the first of which ends the reading:
//   "missing field `{name}`"            first missing required field, in declaration order
//   "duplicate field `{name}`"          a field's member twice in one object (also after null)
//   "invalid type: {found}, expected {expected}"
//   "invalid value: integer `-1`, expected u64"
//   "invalid length {n}, expected struct {Name} with {k} elements"   array form too short
//   array form too long: "trailing characters" in text; in a parsed value
//   "invalid length {n}, expected fewer elements in array"
// {found} is null, boolean `true`, integer `5`, floating point `1.5` (shortest
// round-trip digits; `1.0`, `1e16`, `1.8446744073709552e19`), string "text"
// (quotes, backslashes and unprintable characters escaped), sequence or map.
//
// From text, each failure ends with " at line {line} column {column}": lines
// count from 1, columns count the bytes of the line read when the failure was
// seen (0 before the first byte). A syntax error, a wrong scalar ("invalid
// type"/"invalid value") or a duplicate field is reported after the byte or
// value that shows it ("duplicate field" right after the key's closing quote);
// an unexpected byte (a bad character after a value, "trailing characters",
// "expected value", a BOM) at that byte itself, so at its 1-based column;
// a sequence or map of the wrong kind just before its opening bracket, which
// the reader looks at without reading on; "missing field" and "invalid length"
// right after the record's closing bracket. An empty text gives
// "EOF while parsing a value at line 1 column 0". Whitespace (space, tab, line
// feed, carriage return) may surround the value, nothing else may follow it.
// Containers nest at most 127 deep ("recursion limit exceeded"), so hostile
// input cannot exhaust the stack. Strings must be valid UTF-8 ("invalid
// unicode code point").
//
// From a parsed value the same texts come without position.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrovane::common {

using JsonStatus = tl::expected<void, std::string>;

// Parses one whole JSON text into a generic value.
tl::expected<nlohmann::json, std::string> parse_json_text(std::string_view text);

// Where the reading functions take their values from: JSON text read as a
// stream, or a parsed value. Readers of further field types are written
// against this interface; every call consumes what it reads.
class JsonSource {
 public:
  enum class RecordForm { OBJECT, ARRAY };

  virtual ~JsonSource() = default;

  // The next value as that kind, or an "invalid type" failure.
  virtual JsonStatus read_string(std::string& out) = 0;
  virtual JsonStatus read_bool(bool& out) = 0;
  virtual JsonStatus read_u64(std::uint64_t& out) = 0;
  virtual JsonStatus read_any(nlohmann::json& out) = 0;
  // True, with the null consumed, when the next value is null.
  virtual tl::expected<bool, std::string> take_null() = 0;

  // A sequence: begin_seq, next_element before each element (false once the
  // sequence ends), end_seq. end_seq fails when elements are left.
  virtual JsonStatus begin_seq(std::string_view expected) = 0;
  virtual tl::expected<bool, std::string> next_element() = 0;
  virtual JsonStatus end_seq() = 0;

  // A record: an object or an array, else "invalid type" expecting
  // `expected`. In object form: next_key (false once the object ends), then
  // enter_member_value and either a read or skip_value; end_object at the end.
  virtual tl::expected<RecordForm, std::string> begin_record(std::string_view expected) = 0;
  virtual tl::expected<bool, std::string> next_key(std::string& key) = 0;
  virtual JsonStatus enter_member_value() = 0;
  virtual JsonStatus skip_value() = 0;
  virtual JsonStatus end_object() = 0;

  // After the top-level value: only whitespace may follow in text.
  virtual JsonStatus finish() = 0;

  // A failure here: `message`, with the position when reading text.
  virtual std::string error(std::string_view message) const = 0;
};

template <class Record>
struct JsonField {
  std::string name;
  bool optional = false;
  std::function<JsonStatus(JsonSource&, Record&)> read;
};

template <class Record>
class JsonRecordShape {
 public:
  // `name` is the record's name in the error texts ("struct {name}").
  JsonRecordShape(std::string name, std::vector<JsonField<Record>> fields)
      : name_(std::move(name)), fields_(std::move(fields)) {}
  const std::string& name() const { return name_; }
  const std::vector<JsonField<Record>>& fields() const { return fields_; }

 private:
  std::string name_;
  std::vector<JsonField<Record>> fields_;
};

template <class T>
concept JsonRecordType = requires {
  { T::json_shape() } -> std::same_as<const JsonRecordShape<T>&>;
};

JsonStatus read_json(JsonSource& source, std::string& out);
JsonStatus read_json(JsonSource& source, bool& out);
JsonStatus read_json(JsonSource& source, std::uint64_t& out);
JsonStatus read_json(JsonSource& source, nlohmann::json& out);
template <class T>
JsonStatus read_json(JsonSource& source, std::optional<T>& out);
template <class T>
JsonStatus read_json(JsonSource& source, std::vector<T>& out);
template <JsonRecordType T>
JsonStatus read_json(JsonSource& source, T& out);

namespace detail {

template <class T>
inline constexpr bool IS_OPTIONAL = false;
template <class T>
inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;

struct FieldInfo {
  std::string_view name;
  bool optional;
};

// The object and array forms of a record; `read_field(i)` reads field i.
JsonStatus read_record(JsonSource& source, std::string_view record_name,
                       const std::vector<FieldInfo>& fields,
                       const std::function<JsonStatus(std::size_t)>& read_field);

std::unique_ptr<JsonSource> make_text_source(std::string_view text);
std::unique_ptr<JsonSource> make_value_source(const nlohmann::json& value);

template <class T>
tl::expected<T, std::string> read_whole(JsonSource& source) {
  T out{};
  if (auto read = read_json(source, out); !read) return tl::unexpected(std::move(read.error()));
  if (auto end = source.finish(); !end) return tl::unexpected(std::move(end.error()));
  return out;
}

}  // namespace detail

// A field of `Record`, named `name` in JSON; optional when it is a
// std::optional.
template <class Record, class T>
JsonField<Record> json_field(std::string name, T Record::*member) {
  return {std::move(name), detail::IS_OPTIONAL<T>, [member](JsonSource& source, Record& record) {
            return read_json(source, record.*member);
          }};
}

// One whole JSON text as a T: a record, a list, a scalar or a generic value.
template <class T>
tl::expected<T, std::string> read_json_text(std::string_view text) {
  auto source = detail::make_text_source(text);
  return detail::read_whole<T>(*source);
}

// The elements of one JSON array text, each read as a generic value and
// handed to `visit` in turn, so that only one of them is held at a time.
// Reads, and fails, exactly as read_json_text<std::vector<nlohmann::json>>
// does; a failure of `visit` ends the reading with its own text. Answers the
// number of elements.
tl::expected<std::size_t, std::string> for_each_json_element(
    std::string_view text, const std::function<JsonStatus(nlohmann::json&)>& visit);

// A parsed value as a T, by the same rules; failures carry no position.
template <class T>
tl::expected<T, std::string> read_json_value(const nlohmann::json& value) {
  auto source = detail::make_value_source(value);
  return detail::read_whole<T>(*source);
}

template <class T>
JsonStatus read_json(JsonSource& source, std::optional<T>& out) {
  auto null = source.take_null();
  if (!null) return tl::unexpected(std::move(null.error()));
  if (*null) {
    out.reset();
    return {};
  }
  T value{};
  if (auto read = read_json(source, value); !read) return read;
  out = std::move(value);
  return {};
}

template <class T>
JsonStatus read_json(JsonSource& source, std::vector<T>& out) {
  out.clear();
  if (auto begin = source.begin_seq("a sequence"); !begin) return begin;
  while (true) {
    auto more = source.next_element();
    if (!more) return tl::unexpected(std::move(more.error()));
    if (!*more) break;
    T element{};
    if (auto read = read_json(source, element); !read) return read;
    out.push_back(std::move(element));
  }
  return source.end_seq();
}

template <JsonRecordType T>
JsonStatus read_json(JsonSource& source, T& out) {
  const JsonRecordShape<T>& shape = T::json_shape();
  std::vector<detail::FieldInfo> infos;
  infos.reserve(shape.fields().size());
  for (const auto& field : shape.fields()) infos.push_back({field.name, field.optional});
  return detail::read_record(source, shape.name(), infos, [&](std::size_t index) {
    return shape.fields()[index].read(source, out);
  });
}

}  // namespace kestrovane::common
