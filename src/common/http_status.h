#pragma once
#include <string>

namespace kestrovane::common {

// "404 Not Found"; "599 <unknown status code>" for a code without a standard
// reason phrase.
std::string http_status_text(long code);

}  // namespace kestrovane::common
