/*
 * Replaces a file by writing a partner file beside the target and renaming it over the target at
 * the end. begin creates the partner, write may be called repeatedly, and commit flushes, closes
 * and renames in that order. Until the rename succeeds the target keeps its old content; a failure
 * or early destruction removes the partner.
 */
#include "common/file_replace.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <utility>

#include "common/os_error.h"

namespace kestrovane::common {
namespace {

// Kept short and independent of the target's name, so that a target name
// near the file-name length limit still gets a partner file.
std::filesystem::path partner_path(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  // A random engine must not be shared between threads, so each has its own; the shared counter is
  // atomic.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const auto tag = fmt::format(".kv-{:x}-{:x}-{:08x}.part", static_cast<unsigned>(getpid()),
                               counter.fetch_add(1), static_cast<unsigned>(rng()));
  // rename cannot cross file systems, so the partner lies in the target's own directory.
  return target.parent_path() / tag;
}

}  // namespace

int write_all_to_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take fewer bytes than offered: if it takes 4 of 10, the next round offers the
    // other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

tl::expected<FileReplacement, std::string> FileReplacement::begin(
    const std::filesystem::path& target, mode_t mode) {
  std::filesystem::path partner;
  int fd = -1;
  for (int attempt = 0; attempt < 16; ++attempt) {
    partner = partner_path(target);
    fd = ::open(partner.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // Only a name already taken is worth another tag.
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return tl::make_unexpected(last_os_error_text());
  return FileReplacement(target, std::move(partner), fd);
}

// The source keeps no descriptor and no partner path, so its destructor cannot delete the file the
// new object now owns.
FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      partner_(std::exchange(other.partner_, {})),
      fd_(std::exchange(other.fd_, -1)) {}

FileReplacement::~FileReplacement() {
  discard();
}

void FileReplacement::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!partner_.empty()) ::unlink(partner_.c_str());
  partner_.clear();
}

tl::expected<void, std::string> FileReplacement::write(std::string_view bytes) {
  if (fd_ < 0) return tl::make_unexpected(os_error_text(EBADF));
  if (const int error = write_all_to_fd(fd_, bytes); error != 0) {
    discard();
    return tl::make_unexpected(os_error_text(error));
  }
  return {};
}

tl::expected<void, std::string> FileReplacement::commit() {
  if (fd_ < 0) return tl::make_unexpected(os_error_text(EBADF));
  auto fail = [this](int code) -> tl::expected<void, std::string> {
    discard();
    return tl::make_unexpected(os_error_text(code));
  };
  // Without the flush a power cut after the rename can leave an empty file
  // where the old one was.
  if (::fsync(fd_) != 0) return fail(errno);
  // fd_ is -1 before the result is checked, so discard after a failed close does not close a
  // number that another thread may have reused.
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) return fail(errno);
  if (::rename(partner_.c_str(), target_.c_str()) != 0) return fail(errno);
  partner_.clear();
  return {};
}

tl::expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                     std::string_view bytes, mode_t mode) {
  auto file = FileReplacement::begin(target, mode);
  if (!file) return tl::make_unexpected(std::move(file.error()));
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace kestrovane::common
