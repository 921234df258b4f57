#pragma once
// The user's folders, as the platform names them.
#include <filesystem>
#include <optional>
#include <string>

namespace kestrovane::platform {

// The value of an environment variable that holds an absolute path; an
// unset, empty or relative value counts as none, as the XDG rules say.
std::optional<std::filesystem::path> absolute_env_path(const char* name);

// Roaming application data: $XDG_CONFIG_HOME, else ~/.config (Linux).
std::optional<std::filesystem::path> app_data_folder();
// Downloads: the XDG download folder, else ~/Downloads (Linux).
std::optional<std::filesystem::path> downloads_folder();
// Temporary folder: $TMPDIR, else /tmp (Linux).
std::filesystem::path temp_folder();

// The program that shows a folder to the user: explorer from the Windows
// folder, by full path; xdg-open from PATH (Linux).
std::string file_manager_program();

}  // namespace kestrovane::platform
