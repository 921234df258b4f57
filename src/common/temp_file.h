#pragma once
// Temporary files of the print paths: "{prefix}{unix seconds}_{unique}{ending}"
// in the temporary folder, created exclusively with mode 0600.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrovane::common {

// Creates a new empty file and answers its path, or the OS error text.
tl::expected<std::filesystem::path, std::string> create_temp_file(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view ending);

// Creates the file as above and writes `bytes` into it.
tl::expected<std::filesystem::path, std::string> write_temp_file(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view ending,
    std::string_view bytes);

// Test hook: replaces the source of the unique part of the name (an empty
// function restores the real one), so that tests can make names collide.
void set_temp_file_unique_part_for_tests(std::function<std::string()> source);

}  // namespace kestrovane::common
