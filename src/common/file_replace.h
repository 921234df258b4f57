#pragma once
// Writing a whole file so that nobody ever finds half of it under its name.
#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrovane::common {

// Writes `bytes` to a new file beside `target` (same folder, so the rename
// stays on one file system), flushes it and renames it over `target`. A
// failure at any step removes the new file and leaves whatever `target` was
// untouched. The file gets the usual mode (0666 less the umask). The folder
// must exist. The error is the OS text ("{description} (os error {code})").
tl::expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                     std::string_view bytes);

}  // namespace kestrovane::common
