#include "desktop/gtk/tray_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace kestrovane::desktop::gtk {
namespace {

// The start time of process `pid` (clock ticks after boot, the 22nd field
// of /proc/PID/stat), or nothing when there is no such process.
std::optional<std::string> start_time_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The name in parentheses may hold blanks and parentheses: count after
  // the last ")", which is followed by the 3rd field.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int number = 3; number <= 22; ++number)
    if (!(fields >> field)) return std::nullopt;
  return field;
}

std::string prefix_of(std::string_view program) {
  return std::string(program) + "-tray-";
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The pid and start time in a folder name of `prefix`, when it is one:
// "{prefix}{pid}-{start}-XXXXXX".
std::optional<std::pair<long, std::string>> owner_of(std::string_view name,
                                                     std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto first = name.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = name.find('-', first + 1);
  if (second == std::string_view::npos || name.size() - second - 1 != 6) return std::nullopt;
  const std::string_view pid = name.substr(0, first);
  const std::string_view start = name.substr(first + 1, second - first - 1);
  if (!all_digits(pid) || !all_digits(start)) return std::nullopt;
  long value = 0;
  if (std::from_chars(pid.data(), pid.data() + pid.size(), value).ec != std::errc()) {
    return std::nullopt;
  }
  return std::pair<long, std::string>(value, std::string(start));
}

// Empties and removes the folder `name` in the folder open as `parent_fd`,
// when it is a folder of this user (looked at through the handle that is
// emptied, so that nothing put in its place in between is followed).
bool remove_folder(int parent_fd, const char* name) {
  const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_uid != geteuid()) {
    close(fd);
    return false;
  }
  DIR* folder = fdopendir(fd);  // takes the handle
  if (folder == nullptr) {
    close(fd);
    return false;
  }
  while (const dirent* entry = readdir(folder)) {
    const std::string_view file = entry->d_name;
    if (file == "." || file == "..") continue;
    unlinkat(dirfd(folder), entry->d_name, 0);  // pictures only; a folder in it stays
  }
  closedir(folder);
  return unlinkat(parent_fd, name, AT_REMOVEDIR) == 0;
}

}  // namespace

tl::expected<std::string, std::string> make_tray_folder(const std::string& parent,
                                                        std::string_view program) {
  const long pid = static_cast<long>(getpid());
  const auto start = start_time_of(pid);
  std::string path = parent + "/" + prefix_of(program) + std::to_string(pid) + "-" +
                     start.value_or("0") + "-XXXXXX";
  if (g_mkdtemp_full(path.data(), 0700) == nullptr) {
    return tl::unexpected("cannot make a folder for the tray icon in " + parent + ": " +
                          g_strerror(errno));
  }
  return path;
}

int remove_stale_tray_folders(const std::string& parent, std::string_view program) {
  // Without the processes' start times every folder would look stale.
  if (!start_time_of(static_cast<long>(getpid()))) return 0;
  const int parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return 0;
  const std::string prefix = prefix_of(program);
  std::vector<std::string> stale;
  if (DIR* folder = fdopendir(dup(parent_fd))) {
    while (const dirent* entry = readdir(folder)) {
      const auto owner = owner_of(entry->d_name, prefix);
      if (!owner) continue;
      struct stat info {};
      if (fstatat(parent_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        continue;
      }
      if (start_time_of(owner->first) == owner->second) continue;  // its process still runs
      stale.emplace_back(entry->d_name);
    }
    closedir(folder);
  }
  int removed = 0;
  for (const std::string& name : stale)
    if (remove_folder(parent_fd, name.c_str())) ++removed;
  close(parent_fd);
  return removed;
}

}  // namespace kestrovane::desktop::gtk
