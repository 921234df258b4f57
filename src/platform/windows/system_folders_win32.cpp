#include <windows.h>

#include <string>

#include "common/windows/utf16.h"
#include "platform/windows/system_folders.h"

namespace kestrovane::platform {
namespace {

// The folder as the call gives it. Both calls answer the length they need
// when the buffer is too small, and 0 on failure; the folders always exist
// on a running system, so a failure keeps the usual place.
template <typename Call>
std::string folder(Call call, const wchar_t* usual) {
  std::wstring buffer(MAX_PATH, L'\0');
  UINT length = call(buffer.data(), static_cast<UINT>(buffer.size()));
  if (length >= buffer.size()) {
    buffer.resize(length);
    length = call(buffer.data(), static_cast<UINT>(buffer.size()));
  }
  if (length == 0 || length >= buffer.size()) return common::windows::to_utf8(usual);
  buffer.resize(length);
  return common::windows::to_utf8(buffer);
}

}  // namespace

WindowsFolders system_windows_folders() {
  return WindowsFolders{folder(::GetSystemDirectoryW, L"C:\\Windows\\System32"),
                        folder(::GetSystemWindowsDirectoryW, L"C:\\Windows")};
}

}  // namespace kestrovane::platform
