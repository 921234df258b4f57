#pragma once
// The update host's manifest, "version.json": the latest version and where
// its installers lie. The checksums only pass through to the settings page.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/json_reader.h"

namespace kestrovane::shell {

// One installer.
struct UpdateDownload {
  std::string filename;
  std::string size;  // for people, e.g. "12.4 MB"
  std::uint64_t size_bytes = 0;
  std::string url;
  std::string platform;
  std::string architecture;
  std::string version;
  std::string app;

  static const common::JsonRecordShape<UpdateDownload>& json_shape();
};

// At most one installer per desktop platform.
struct UpdateDownloads {
  std::optional<UpdateDownload> macos;
  std::optional<UpdateDownload> windows;

  static const common::JsonRecordShape<UpdateDownloads>& json_shape();
};

struct UpdateChecksums {
  std::optional<std::string> macos;
  std::optional<std::string> windows;

  static const common::JsonRecordShape<UpdateChecksums>& json_shape();
};

// The whole manifest.
struct UpdateInfo {
  std::string app;
  std::string version;
  std::string release_date;  // passed on as it stands
  UpdateDownloads downloads;
  UpdateChecksums checksums;

  static const common::JsonRecordShape<UpdateInfo>& json_shape();
};

// The manifest's bytes as an UpdateInfo, or the reader's error text with its
// line and column.
tl::expected<UpdateInfo, std::string> read_update_info(std::string_view bytes);

// JSON objects for the page: every field present (nothing as null), members
// in ascending order of their names.
nlohmann::json to_json_value(const UpdateDownload& download);
nlohmann::json to_json_value(const UpdateDownloads& downloads);
nlohmann::json to_json_value(const UpdateChecksums& checksums);
nlohmann::json to_json_value(const UpdateInfo& info);

}  // namespace kestrovane::shell
