#pragma once
#include <string_view>

namespace kestrovane::common {

// The agent's own version: answered to the page, shown in the tray, sent in
// the user agent and compared by the update check. Keep it equal to the
// packaged manifest's version.
inline constexpr std::string_view APP_VERSION = "3.0.2";

}  // namespace kestrovane::common
