#pragma once
// The update check, the installer download and the Downloads folder. The
// installer is saved, never run. Messages go to the activity log only.
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/process_runner.h"

namespace kestrovane::shell {

// The update host asked when the page names none (a build setting).
extern const std::string_view DEFAULT_UPDATE_BASE_URL;

inline constexpr std::chrono::milliseconds UPDATE_CHECK_TIMEOUT = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds UPDATE_DOWNLOAD_TIMEOUT = std::chrono::seconds(300);

using DownloadsFolderLookup = std::function<std::optional<std::filesystem::path>()>;

// What the update commands take from their surroundings; tests replace it.
struct UpdateEnvironment {
  std::string default_base_url{DEFAULT_UPDATE_BASE_URL};
  std::chrono::milliseconds check_timeout = UPDATE_CHECK_TIMEOUT;
  std::chrono::milliseconds download_timeout = UPDATE_DOWNLOAD_TIMEOUT;
  DownloadsFolderLookup downloads_folder;  // empty: the platform's Downloads folder
};

// A name that can only land directly in the Downloads folder: not empty, not
// "." or "..", and without slash, backslash, colon or control characters.
bool is_plain_file_name(std::string_view name);

// "HTTP 404 Not Found: Not Found"; "HTTP 599 <unknown status code>: Unknown".
std::string http_status_error_text(long status);

// GETs {base}/{username}/version.json and compares its version with ours.
// Resolves with the update information or {error, success: false} for a
// non-2xx answer; the error text rejects the call.
tl::expected<nlohmann::json, std::string> check_for_updates(
    const std::string& username, const std::optional<std::string>& base_url,
    const UpdateEnvironment& environment = {});

// GETs `download_url` and saves the body as Downloads/{filename}. Resolves
// with {file_path, filename, success: true} or {error, success: false} for a
// non-2xx answer; the error text rejects the call.
tl::expected<nlohmann::json, std::string> download_update(
    const std::string& download_url, const std::string& filename,
    const UpdateEnvironment& environment = {});

// Opens the Downloads folder in the file manager and waits for it.
tl::expected<nlohmann::json, std::string> open_downloads_folder(
    common::ProcessRunner& runner, const DownloadsFolderLookup& downloads_folder = {});

}  // namespace kestrovane::shell
