/*
 * Turns the manifest's text into an UpdateInfo and an UpdateInfo back into JSON for the page.
 * Reading is driven by the shapes, which tie each JSON name to a member; writing is done by the
 * to_json_value overloads, with the outer record calling those of its parts. The names stand in
 * both places, so a new or renamed field has to be changed in each.
 */
#include "shell/update_manifest.h"

namespace kestrovane::shell {
namespace {

using common::json_field;
using common::JsonRecordShape;

// Gives null for an absent value, so the key stays in the object and the page need not test for
// its presence.
template <class T>
nlohmann::json optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  // Decided at compile time: for a string the other branch is discarded, so no to_json_value
  // overload for strings is needed.
  if constexpr (std::is_same_v<T, std::string>) {
    return *value;
  } else {
    return to_json_value(*value);
  }
}

}  // namespace

const JsonRecordShape<UpdateDownload>& UpdateDownload::json_shape() {
  // Built on the first call and shared from then on, which is why a reference can be returned. The
  // JSON name may differ from the member's, as with sizeBytes and size_bytes.
  static const JsonRecordShape<UpdateDownload> shape{
      "UpdateDownload",
      {json_field("filename", &UpdateDownload::filename), json_field("size", &UpdateDownload::size),
       json_field("sizeBytes", &UpdateDownload::size_bytes),
       json_field("url", &UpdateDownload::url), json_field("platform", &UpdateDownload::platform),
       json_field("architecture", &UpdateDownload::architecture),
       json_field("version", &UpdateDownload::version), json_field("app", &UpdateDownload::app)}};
  return shape;
}

const JsonRecordShape<UpdateDownloads>& UpdateDownloads::json_shape() {
  static const JsonRecordShape<UpdateDownloads> shape{
      "UpdateDownloads",
      {json_field("macos", &UpdateDownloads::macos),
       json_field("windows", &UpdateDownloads::windows)}};
  return shape;
}

const JsonRecordShape<UpdateChecksums>& UpdateChecksums::json_shape() {
  // Has the same two keys as UpdateDownloads, but here each value is a plain string and not a
  // record.
  static const JsonRecordShape<UpdateChecksums> shape{
      "UpdateChecksums",
      {json_field("macos", &UpdateChecksums::macos),
       json_field("windows", &UpdateChecksums::windows)}};
  return shape;
}

const JsonRecordShape<UpdateInfo>& UpdateInfo::json_shape() {
  static const JsonRecordShape<UpdateInfo> shape{
      "UpdateInfo",
      {json_field("app", &UpdateInfo::app), json_field("version", &UpdateInfo::version),
       json_field("releaseDate", &UpdateInfo::release_date),
       json_field("downloads", &UpdateInfo::downloads),
       json_field("checksums", &UpdateInfo::checksums)}};
  return shape;
}

tl::expected<UpdateInfo, std::string> read_update_info(std::string_view bytes) {
  // The template argument selects UpdateInfo::json_shape as the starting shape; the reader's error
  // is returned unchanged.
  return common::read_json_text<UpdateInfo>(bytes);
}

nlohmann::json to_json_value(const UpdateDownload& d) {
  // The order written here has no effect, since nlohmann::json sorts by key: app, architecture,
  // filename, platform, size, sizeBytes, url, version.
  return nlohmann::json{{"filename", d.filename},    {"size", d.size},
                        {"sizeBytes", d.size_bytes}, {"url", d.url},
                        {"platform", d.platform},    {"architecture", d.architecture},
                        {"version", d.version},      {"app", d.app}};
}

nlohmann::json to_json_value(const UpdateDownloads& d) {
  // A manifest with only a Windows installer gives null for "macos" and a full object for
  // "windows".
  return nlohmann::json{{"macos", optional_value(d.macos)}, {"windows", optional_value(d.windows)}};
}

nlohmann::json to_json_value(const UpdateChecksums& c) {
  return nlohmann::json{{"macos", optional_value(c.macos)}, {"windows", optional_value(c.windows)}};
}

nlohmann::json to_json_value(const UpdateInfo& info) {
  return nlohmann::json{{"app", info.app},
                        {"version", info.version},
                        {"releaseDate", info.release_date},
                        {"downloads", to_json_value(info.downloads)},
                        {"checksums", to_json_value(info.checksums)}};
}

}  // namespace kestrovane::shell
