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

// A folder as one path: "." and ".." resolved and no closing separator, so
// that "/home/u/", "/home/u//" and "/home/u" compare equal.
std::filesystem::path without_closing_separator(const std::filesystem::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool is_home_folder(const std::filesystem::path& folder, const std::filesystem::path& home) {
  if (without_closing_separator(folder) == without_closing_separator(home)) return true;
  // Another name of the same folder (a link to it) is the home folder too.
  std::error_code error;
  return std::filesystem::equivalent(folder, home, error) && !error;
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs: a line XDG_DOWNLOAD_DIR="$HOME/Downloads".
// The value is "$HOME" followed by a path, or an absolute path. A download
// folder that is the home folder itself is how xdg-user-dirs writes a folder
// that is switched off (or was deleted): then there is none, and the caller
// falls back to ~/Downloads. Installers must never land among the home
// folder's own files, where a ".bashrc" or ".profile" would run at the next
// login.
std::optional<std::filesystem::path> xdg_user_download_dir(const std::filesystem::path& home) {
  auto config = absolute_env_path("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // "$HOME" stands only for itself or in front of a separator;
    // "$HOMEfoo" is no path of the home folder and stays relative.
    const std::string_view home_variable = "$HOME";
    if (value.rfind(home_variable, 0) == 0 &&
        (value.size() == home_variable.size() || value[home_variable.size()] == '/'))
      value = home.string() + "/" + value.substr(home_variable.size());
    if (value.empty() || value.front() != '/') return std::nullopt;
    const std::filesystem::path folder = without_closing_separator(value);
    if (is_home_folder(folder, home)) return std::nullopt;
    return folder;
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
