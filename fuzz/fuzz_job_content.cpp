// Recognition of a job's content: any content kind, payload type and
// payload text give one route, and a ticket or receipt route carries the
// parsed payload.
#include "common/json.h"
#include "fuzz_support.h"
#include "service/job_dispatch.h"

using namespace kestrovane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const char* const KINDS[] = {"text", "image", "pdf", "", "TEXT"};
  static const char* const TYPES[] = {"kot", "order", "thermal_report", "", "KOT", "other"};
  const char* kind = KINDS[data[0] % 5];
  const char* type = TYPES[data[1] % 6];
  const std::string_view payload = fuzz::as_text(data + 2, size - 2);
  const service::ContentRecognition found = service::recognize_job_content(kind, payload, type);
  if (found.route == service::ContentRoute::UNRECOGNIZED_JSON ||
      found.route == service::ContentRoute::NO_VALID_CONTENT) {
    return 0;
  }
  (void)common::write_json(found.document);
  return 0;
}
