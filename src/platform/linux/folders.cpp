/*
 * Works out the user's folders from environment variables, read anew at each call. A variable that
 * is unset, empty or relative counts as none, and the lookup then falls back to a folder under
 * HOME, to /tmp, or to no answer when HOME is unusable too. The folders returned are neither
 * created nor checked for existence.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace kestrovane::platform {
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

namespace {

std::optional<std::filesystem::path> home_folder() {
  return absolute_env_path("HOME");
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs: a line XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::optional<std::filesystem::path> xdg_user_download_dir(const std::filesystem::path& home) {
  auto config = absolute_env_path("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    // The first line that starts with the key decides, since each path below returns; an indented
    // or commented line does not match.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // With home /home/u, "$HOME/Downloads" becomes /home/u plus /Downloads, as substr(5) drops the
    // five characters of $HOME.
    if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
    // None here sends downloads_folder on to ~/Downloads.
    if (value.empty() || value.front() != '/') return std::nullopt;
    // "$HOME/" alone means the download folder is disabled.
    if (std::filesystem::path(value) == home) return std::nullopt;
    return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> app_data_folder() {
  if (auto config = absolute_env_path("XDG_CONFIG_HOME")) return config;
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> downloads_folder() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  if (auto dir = xdg_user_download_dir(*home)) return dir;
  return *home / "Downloads";
}

std::filesystem::path temp_folder() {
  if (auto tmp = absolute_env_path("TMPDIR")) return *tmp;
  return "/tmp";
}

std::string file_manager_program() {
  return "xdg-open";
}

}  // namespace kestrovane::platform
