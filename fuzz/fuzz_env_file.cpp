// The .env reader, line by line: what it sets is a name setenv can carry
// and a value without NUL.
#include "fuzz_support.h"
#include "service/env_file.h"

using namespace kestrovane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  while (true) {
    const std::size_t end = text.find('\n');
    if (auto assignment = service::parse_env_line(text.substr(0, end))) {
      const std::string& name = assignment->name;
      fuzz::check(name.find_first_of(std::string_view("=\0 \t", 4)) == std::string::npos,
                  "a variable name holds no '=', NUL or blank");
      fuzz::check(assignment->value.find('\0') == std::string::npos, "a value holds no NUL");
      fuzz::check(!name.empty() || assignment->value.empty(), "nothing to set has no value");
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}
