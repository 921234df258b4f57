#pragma once
// Writing a whole file so that nobody ever finds half of it under its name.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrovane::common {

// Writes `bytes` to a new file beside `target` (same folder, so the rename
// stays on one file system), flushes it and renames it over `target`. A
// failure at any step removes the new file and leaves whatever `target` was
// untouched. The file gets `mode` less the umask (0600 keeps a file with a
// secret in it to the user whatever the umask). The folder must exist. The
// error is the OS text ("{description} (os error {code})").
tl::expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                     std::string_view bytes, mode_t mode = 0666);

// Writes every byte to `fd`, through partial writes and EINTR. Answers 0 or
// the errno of the failed write.
int write_all_to_fd(int fd, std::string_view bytes);

}  // namespace kestrovane::common
