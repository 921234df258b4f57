#include "common/temp_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>

#include "common/clock.h"
#include "common/file_replace.h"
#include "common/os_error.h"

namespace kestrovane::common {
namespace {

std::mutex test_source_mutex;
std::function<std::string()> test_source;

// Prints that run at the same time often start in the same second, so the
// seconds alone do not separate their files. The counter keeps the names of
// this process apart; the random part keeps them apart from other processes
// (another agent, an earlier run) sharing the folder.
std::string unique_part() {
  {
    std::lock_guard lock(test_source_mutex);
    if (test_source) return test_source();
  }
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  const std::uint64_t serial = counter.fetch_add(1, std::memory_order_relaxed);
  const std::uint32_t noise = random() & 0xFFFFFFu;
  // The noise has a fixed width, so different serials never give the same text.
  return fmt::format("{:x}{:06x}", serial, noise);
}

// An existing name is taken by someone else, not an error: try another.
constexpr int MAX_NAME_ATTEMPTS = 100;

struct CreatedFile {
  std::filesystem::path path;
  int fd;
};

tl::expected<CreatedFile, std::string> create_exclusive(const std::filesystem::path& folder,
                                                        std::string_view prefix,
                                                        std::string_view ending) {
  int error = EEXIST;
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    std::filesystem::path path =
        folder / fmt::format("{}{}_{}{}", prefix, unix_seconds(now_utc()), unique_part(), ending);
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return CreatedFile{std::move(path), fd};
    error = errno;
    if (error != EEXIST) break;
  }
  return tl::unexpected(os_error_text(error));
}

}  // namespace

tl::expected<std::filesystem::path, std::string> create_temp_file(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view ending) {
  auto created = create_exclusive(folder, prefix, ending);
  if (!created) return tl::unexpected(std::move(created.error()));
  ::close(created->fd);
  return std::move(created->path);
}

tl::expected<std::filesystem::path, std::string> write_temp_file(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view ending,
    std::string_view bytes) {
  auto created = create_exclusive(folder, prefix, ending);
  if (!created) return tl::unexpected(std::move(created.error()));

  int error = write_all_to_fd(created->fd, bytes);
  // A failed close can be the first report of a failed write (a full disk on
  // some file systems), so it counts. It is never retried: the descriptor is
  // gone either way, and EINTR says nothing about the data.
  if (::close(created->fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) {
    // A half-written document must never reach a printer.
    ::unlink(created->path.c_str());
    return tl::unexpected(os_error_text(error));
  }
  return std::move(created->path);
}

void set_temp_file_unique_part_for_tests(std::function<std::string()> source) {
  std::lock_guard lock(test_source_mutex);
  test_source = std::move(source);
}

}  // namespace kestrovane::common
