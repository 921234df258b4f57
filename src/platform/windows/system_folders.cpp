/*
 * Builds the full paths of system programs from the folders passed in, without checking that the
 * files exist.
 */
#include "platform/windows/system_folders.h"

#include <string_view>

namespace kestrovane::platform {
namespace {

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  // "C:\Windows" and "C:\Windows\" both give "C:\Windows\explorer.exe"; an empty folder leaves the
  // bare name.
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += name;
  return path;
}

}  // namespace

std::string cmd_program(const WindowsFolders& folders) {
  return join(folders.system, "cmd.exe");
}

std::string powershell_program(const WindowsFolders& folders) {
  return join(folders.system, "WindowsPowerShell\\v1.0\\powershell.exe");
}

std::string explorer_program(const WindowsFolders& folders) {
  return join(folders.windows, "explorer.exe");
}

}  // namespace kestrovane::platform
