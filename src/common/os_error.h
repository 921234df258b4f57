#pragma once
#include <string>

namespace kestrovane::common {

// "{description} (os error {code})", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

// os_error_text(errno).
std::string last_os_error_text();

}  // namespace kestrovane::common
