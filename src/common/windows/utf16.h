#pragma once
// UTF-8, the agent's text, and UTF-16, the Windows API's.
#include <optional>
#include <string>
#include <string_view>

namespace kestrovane::common::windows {

// The UTF-16 form of well-formed UTF-8; none for ill-formed input, which
// would otherwise reach the system as a different text.
std::optional<std::wstring> to_utf16(std::string_view utf8);

// UTF-8 of a UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view utf16);

}  // namespace kestrovane::common::windows
