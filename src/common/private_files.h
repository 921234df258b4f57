#pragma once
// Files that hold the user's settings and secrets: folders only the user can
// enter, files only the user can read, and whole-file replacement that a
// concurrent reader never sees half done.
#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrovane::common {

// Creates `folder` and every missing folder above it; each folder made here
// gets mode 0700, existing ones are left as they are. The error is the OS text
// ("{description} (os error {code})").
tl::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

// Replaces the content of `path` with `bytes`: the bytes go to a new 0600
// file in the same folder, are flushed to disk and the file is renamed over
// `path`. A reader sees the old content or the new one, never a part, and a
// failed write leaves the old file untouched. The folder must exist; the
// error is the OS text.
tl::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                        std::string_view bytes);

// The whole content of a file, or the OS text.
tl::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace kestrovane::common
