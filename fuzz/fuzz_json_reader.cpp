// The JSON record reader: generic values, a record (the configuration) and
// the element-by-element array reading of the pull answer.
#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "fuzz_support.h"
#include "service/config.h"

using namespace kestrovane;

// Reads one input through several readers that must agree: two generic value readers on outcome
// and value, then the vector reader and the element visitor on outcome, count and error text. The
// configuration reading comes last and its result is dropped, so any text may be refused there.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto value = common::parse_json_text(text);
  auto same = common::read_json_text<nlohmann::json>(text);
  fuzz::check(value.has_value() == same.has_value(), "both readings of a value agree");
  if (value) fuzz::check(*value == *same, "both readings give the same value");

  auto list = common::read_json_text<std::vector<nlohmann::json>>(text);
  std::size_t visited = 0;
  // This callback never fails, so a missing count can only come from reading the text.
  auto count = common::for_each_json_element(text, [&visited](nlohmann::json&) {
    ++visited;
    return common::JsonStatus{};
  });
  fuzz::check(list.has_value() == count.has_value(), "element reading agrees with the list");
  if (list) {
    // For [1,[2,3]] all three numbers are 2.
    fuzz::check(list->size() == *count && visited == *count, "every element is visited once");
  } else {
    fuzz::check(list.error() == count.error(), "element reading fails with the list's text");
  }

  (void)common::read_json_text<service::Config>(text);
  return 0;
}
