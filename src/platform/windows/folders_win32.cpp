/*
 * Finds the user's folders, the temporary folder and the file manager. The two known folders share
 * one helper and come back empty when the system gives no path. The temporary folder has a fixed
 * fallback instead, so its callers get a path either way.
 */
#include <windows.h>
// after windows.h, which they need
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/folders.h"
#include "platform/windows/system_folders.h"

namespace kestrovane::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::optional<std::filesystem::path> folder;
  // The string must be freed even after a failed call, so both outcomes run on to CoTaskMemFree,
  // which accepts null.
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr &&
      *path != L'\0') {
    folder = std::filesystem::path(std::wstring(path));
  }
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::optional<std::filesystem::path> app_data_folder() {
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> downloads_folder() {
  return known_folder(FOLDERID_Downloads);
}

std::filesystem::path temp_folder() {
  // As the system gives it, with its closing backslash.
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  // For a buffer that is too small the call returns the size it needs, so a length above MAX_PATH
  // means the buffer holds no path.
  if (length == 0 || length > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Temp\\");
  return std::filesystem::path(std::wstring(buffer, length));
}

std::string file_manager_program() {
  return explorer_program(system_windows_folders());
}

}  // namespace kestrovane::platform
