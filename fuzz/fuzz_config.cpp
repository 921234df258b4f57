// The configuration file and the key masking of its raw text: whatever the
// text, the masked form never shows the key.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.h"
#include "service/config.h"

using namespace kestrovane;

namespace {

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  // Any text: a key that the file holds once, written as it is, is gone
  // from the masked text.
  const std::string masked = service::mask_config_key(text);
  if (auto config = service::parse_config_json(text)) {
    const std::string& key = config->key;
    if (key.size() >= 4 && occurrences(text, key) == 1) {
      fuzz::check(masked.find(key) == std::string::npos, "the parsed key is masked");
    }
  }

  // A well-formed file around a key of its own, every other field from the
  // input: the key does not show, whatever the other fields hold.
  service::Config made;
  made.key = "kv-";
  for (std::size_t i = 0; i < 12; ++i) {
    made.key += "abcdefghijklmnopqrstuvwxyz0123456789"[(i < size ? data[i] : i) % 36];
  }
  const std::string rest(text.substr(std::min<std::size_t>(size, 12)));
  made.domain_url = rest.substr(0, rest.size() / 2);
  made.printer_name = rest.substr(rest.size() / 2);
  made.printer_mappings = nlohmann::json{{made.domain_url, *made.printer_name}};
  made.additional_printer_mappings = {{rest, made.domain_url}};
  for (const auto layout : {service::ConfigLayout::Indented, service::ConfigLayout::Compact}) {
    const std::string file = service::write_config_json(made, layout);
    if (occurrences(file, made.key) == 1) {
      fuzz::check(service::mask_config_key(file).find(made.key) == std::string::npos,
                  "the key of a written file is masked");
    }
  }
  return 0;
}
