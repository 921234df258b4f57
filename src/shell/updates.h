#pragma once
// The update check, the installer download and the Downloads folder. The
// installer is saved, never run. Messages go to the activity log only.
#include <chrono>
#include <cstddef>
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

// The most of an update host's answers that the agent takes, as it bounds
// every answer from a server. A manifest is under a kilobyte of JSON; a
// mebibyte leaves room for whatever else a host puts in it and keeps a
// broken or hostile host from filling the agent's memory at every start.
inline constexpr std::size_t MAX_UPDATE_MANIFEST_BYTES = std::size_t{1} << 20;
// An installer of the agent is tens of megabytes, one that carries its web
// view's runtime a few hundred at most; 512 MiB holds either and bounds
// what one download can put on the disk.
inline constexpr std::size_t MAX_UPDATE_INSTALLER_BYTES = std::size_t{512} << 20;

using DownloadsFolderLookup = std::function<std::optional<std::filesystem::path>()>;

// What the update commands take from their surroundings; tests replace it.
struct UpdateEnvironment {
  std::string default_base_url{DEFAULT_UPDATE_BASE_URL};
  std::chrono::milliseconds check_timeout = UPDATE_CHECK_TIMEOUT;
  std::chrono::milliseconds download_timeout = UPDATE_DOWNLOAD_TIMEOUT;
  std::size_t max_manifest_bytes = MAX_UPDATE_MANIFEST_BYTES;
  std::size_t max_installer_bytes = MAX_UPDATE_INSTALLER_BYTES;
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

// GETs `download_url` and saves the body as Downloads/{filename}: written
// to a new file in that folder as it arrives and renamed to its name only
// once it is whole, so a failed download leaves nothing and an earlier file
// of that name stays as it was. Resolves with {file_path, filename,
// success: true} or {error, success: false} for a non-2xx answer; the error
// text rejects the call.
tl::expected<nlohmann::json, std::string> download_update(
    const std::string& download_url, const std::string& filename,
    const UpdateEnvironment& environment = {});

// Opens the Downloads folder in the file manager and waits for it.
tl::expected<nlohmann::json, std::string> open_downloads_folder(
    common::ProcessRunner& runner, const DownloadsFolderLookup& downloads_folder = {});

}  // namespace kestrovane::shell
