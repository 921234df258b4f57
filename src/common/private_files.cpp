/*
 * Creates folder chains with owner-only modes, hands whole-file replacement to
 * write_file_replacing with mode 0600, and reads files into memory. The functions share no state.
 * Replacing a file does not create its folder here, so callers run create_private_folders first
 * when it may be absent.
 */
#include "common/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/file_replace.h"
#include "common/os_error.h"

namespace kestrovane::common {
namespace {

bool is_folder(const std::filesystem::path& path) {
  // stat follows symbolic links, so a link to a folder counts as a folder.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Tries the deepest folder first and climbs only on ENOENT. With only "a" present, "a/b/c" fails,
// the recursion makes "a/b", and the second mkdir makes "a/b/c".
tl::expected<void, std::string> create_folder_chain(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  int error = errno;
  if (error == EEXIST && is_folder(folder)) return {};
  if (error == ENOENT) {
    auto parent = folder.parent_path();
    // Ends the recursion: a single relative name has an empty parent, and the root is its own
    // parent.
    if (parent.empty() || parent == folder) return tl::make_unexpected(os_error_text(error));
    if (auto made = create_folder_chain(parent); !made) return made;
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    error = errno;
    // Another process may have made it in the meantime.
    if (error == EEXIST && is_folder(folder)) return {};
  }
  return tl::make_unexpected(os_error_text(error));
}

}  // namespace

tl::expected<void, std::string> create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  // "a/b/" names the same folder as "a/b"; mkdir of the form with the slash
  // would make the chain walk stop one level short.
  auto path = folder;
  while (path.has_filename() == false && path.has_relative_path()) path = path.parent_path();
  return create_folder_chain(path);
}

tl::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                        std::string_view bytes) {
  return write_file_replacing(path, bytes, 0600);
}

tl::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::make_unexpected(last_os_error_text());
  std::string content;
  char buffer[16384];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int error = errno;
      ::close(fd);
      return tl::make_unexpected(os_error_text(error));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace kestrovane::common
