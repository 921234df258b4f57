// A server answer's body decoded by the charset its Content-Type names:
// always UTF-8 text, in time (the run's time-out catches a converter that
// does not return).
#include "common/unicode.h"
#include "fuzz_support.h"
#include "service/server_api.h"

using namespace kestrovane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t label = std::min<std::size_t>(data[0] % 24, size - 1);
  common::HttpResponse response;
  response.headers = {
      {"Content-Type", "text/plain; charset=" + std::string(fuzz::as_text(data + 1, label))}};
  response.body = std::string(fuzz::as_text(data + 1 + label, size - 1 - label));
  const std::string text = service::response_body_text(response);
  fuzz::check(common::is_valid_utf8(text), "the body text is UTF-8");
  fuzz::check(service::response_body_text(std::move(response)) == text, "both forms agree");
  return 0;
}
