// On Windows the codes are the system's own error codes (GetLastError, the
// registry's status codes), described in the system's words.
#include <fmt/format.h>
#include <windows.h>

#include "common/os_error.h"
#include "common/windows/utf16.h"

namespace kestrovane::common {

std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = windows::to_utf8(std::wstring_view(buffer, length));
  if (buffer != nullptr) ::LocalFree(buffer);
  // The system's texts end in a line break, which has no place mid-message.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "Unknown error";
  return fmt::format("{} (os error {})", text, code);
}

std::string last_os_error_text() {
  return os_error_text(static_cast<int>(::GetLastError()));
}

}  // namespace kestrovane::common
