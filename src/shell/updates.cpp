#include "shell/updates.h"

#include <fmt/format.h>

#include "common/file_replace.h"
#include "common/http_client.h"
#include "common/http_status.h"
#include "common/log.h"
#include "common/os_error.h"
#include "common/semver.h"
#include "common/unicode.h"
#include "common/version.h"
#include "platform/folders.h"
#include "shell/update_manifest.h"

namespace kestrovane::shell {

const std::string_view DEFAULT_UPDATE_BASE_URL = KV_DEFAULT_UPDATE_BASE_URL;

namespace {

std::optional<std::filesystem::path> find_downloads_folder(const DownloadsFolderLookup& lookup) {
  return lookup ? lookup() : platform::downloads_folder();
}

nlohmann::json status_error(long status) {
  return nlohmann::json{{"success", false}, {"error", http_status_error_text(status)}};
}

// An update request: a plain GET with no header of ours, its body bounded.
common::HttpRequest update_request(const std::string& url, std::chrono::milliseconds timeout,
                                   std::size_t max_body_bytes) {
  common::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = timeout;
  request.max_body_bytes = max_body_bytes;
  return request;
}

// The head's status is kept apart from the outcome, which tells a failed
// request from a body that failed to arrive. `on_head` decides, once the
// head is in, whether the body is wanted at all.
struct UpdateExchange {
  std::optional<long> head_status;
  tl::expected<common::HttpResponse, std::string> result = tl::make_unexpected(std::string());
};

UpdateExchange fetch(common::HttpRequest request,
                     const std::function<bool(const common::HttpResponse&)>& on_head) {
  UpdateExchange exchange;
  request.on_head = [&](const common::HttpResponse& head) {
    exchange.head_status = head.status;
    return on_head(head);
  };
  exchange.result = common::http_request(request);
  return exchange;
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

std::string http_status_error_text(long status) {
  const std::string shown = common::http_status_text(status);
  // The phrase alone: what follows the code and its blank.
  std::string phrase = shown.substr(shown.find(' ') + 1);
  if (phrase == "<unknown status code>") phrase = "Unknown";
  return fmt::format("HTTP {}: {}", shown, phrase);
}

tl::expected<nlohmann::json, std::string> check_for_updates(
    const std::string& username, const std::optional<std::string>& base_url,
    const UpdateEnvironment& environment) {
  const std::string base = base_url ? *base_url : environment.default_base_url;
  const std::string url = base + "/" + username + "/version.json";
  common::append_log_line(fmt::format("Checking for updates from: {}", url));

  auto exchange =
      fetch(update_request(url, environment.check_timeout, environment.max_manifest_bytes),
            [](const common::HttpResponse& head) {
              common::append_log_line(fmt::format("Update check response status: {}",
                                                  common::http_status_text(head.status)));
              return head.ok();
            });
  if (!exchange.head_status) {
    const std::string text =
        fmt::format("Failed to fetch update info: {}", exchange.result.error());
    common::append_log_line(text);
    return tl::make_unexpected(text);
  }
  if (!is_success(*exchange.head_status)) {
    common::append_log_line(http_status_error_text(*exchange.head_status));
    return status_error(*exchange.head_status);
  }
  // The head is in: a failure from here on is one of reading the body.
  auto info =
      exchange.result
          ? read_update_info(exchange.result->body)
          : tl::expected<UpdateInfo, std::string>(tl::make_unexpected(exchange.result.error()));
  if (!info) {
    const std::string text = fmt::format("Failed to parse update info: {}", info.error());
    common::append_log_line(text);
    return tl::make_unexpected(text);
  }

  auto current = common::parse_semver(common::APP_VERSION);
  if (!current)
    return tl::make_unexpected(fmt::format("Invalid current version: {}", current.error()));
  auto latest = common::parse_semver(info->version);
  if (!latest)
    return tl::make_unexpected(fmt::format("Invalid latest version: {}", latest.error()));
  const bool has_update = common::compare_semver(*latest, *current) > 0;
  common::append_log_line(
      fmt::format("Current version: {}, Latest version: {}, Update available: {}",
                  common::APP_VERSION, info->version, has_update));

  nlohmann::json download_info = nullptr;
  if (info->downloads.windows) download_info = to_json_value(*info->downloads.windows);
  return nlohmann::json{{"success", true},
                        {"has_update", has_update},
                        {"current_version", common::APP_VERSION},
                        {"latest_version", info->version},
                        {"release_date", info->release_date},
                        {"download_info", std::move(download_info)},
                        {"update_info", to_json_value(*info)}};
}

tl::expected<nlohmann::json, std::string> download_update(const std::string& download_url,
                                                          const std::string& filename,
                                                          const UpdateEnvironment& environment) {
  if (!is_plain_file_name(filename))
    return tl::make_unexpected(fmt::format(
        "Refused file name {:?}: the installer is saved only under a plain file name "
        "(not empty, not \".\" or \"..\", no slash, backslash, colon or control character)",
        filename));
  common::append_log_line(fmt::format("Downloading update from: {}", download_url));

  // The folder is asked for once the answer is known to be wanted, and its
  // absence spares reading the body. The body goes straight into a new file
  // beside the target, never whole into memory.
  std::optional<std::filesystem::path> folder;
  std::filesystem::path target;
  std::optional<common::FileReplacement> file;
  std::optional<std::string> save_error;
  common::HttpRequest request =
      update_request(download_url, environment.download_timeout, environment.max_installer_bytes);
  request.body_sink = [&](std::string_view piece) {
    if (!file) return false;
    auto written = file->write(piece);
    if (!written) save_error = std::move(written.error());
    return written.has_value();
  };
  auto exchange = fetch(std::move(request), [&](const common::HttpResponse& head) {
    if (!head.ok()) return false;
    folder = find_downloads_folder(environment.downloads_folder);
    if (!folder) return false;
    // A new account may have no Downloads folder yet: it is made, as a
    // browser makes it for its first download.
    std::error_code made;
    std::filesystem::create_directories(*folder, made);
    if (made) {
      save_error = common::os_error_text(made.value());
      return false;
    }
    target = *folder / filename;
    auto begun = common::FileReplacement::begin(target);
    if (!begun) {
      save_error = std::move(begun.error());
      return false;
    }
    file.emplace(std::move(*begun));
    return true;
  });
  if (!exchange.head_status)
    return tl::make_unexpected(
        fmt::format("Failed to download update: {}", exchange.result.error()));
  if (!is_success(*exchange.head_status)) return status_error(*exchange.head_status);
  if (!folder) return tl::make_unexpected("Could not find downloads directory");
  if (save_error)
    return tl::make_unexpected(fmt::format("Failed to save update file: {}", *save_error));
  // A body that broke off, ran out of time or went over its limit: the new
  // file goes with `file`, and the target stays as it was.
  if (!exchange.result)
    return tl::make_unexpected(
        fmt::format("Failed to read response bytes: {}", exchange.result.error()));
  // Renamed over the target only now that it is whole: two downloads of the
  // same name never mix their bytes, and the last one to end wins.
  if (auto saved = file->commit(); !saved)
    return tl::make_unexpected(fmt::format("Failed to save update file: {}", saved.error()));
  common::append_log_line(fmt::format("Update downloaded to: {}", target.string()));
  return nlohmann::json{{"success", true},
                        {"file_path", common::decode_utf8_lossy(target.string())},
                        {"filename", filename}};
}

}  // namespace kestrovane::shell
