#pragma once
// Writing a whole file so that nobody ever finds half of it under its name.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrovane::common {

// A new file beside `target` (same folder, so the rename stays on one file
// system) that takes its bytes as they come and takes the place of `target`
// only when it is committed whole. Until then `target` is untouched, and a
// replacement that is dropped uncommitted removes its file. Errors are the
// OS text ("{description} (os error {code})").
class FileReplacement {
 public:
  // The file gets `mode` less the umask (0600 keeps a file with a secret in
  // it to the user whatever the umask). The folder must exist.
  static tl::expected<FileReplacement, std::string> begin(const std::filesystem::path& target,
                                                          mode_t mode = 0666);
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Appends every byte.
  tl::expected<void, std::string> write(std::string_view bytes);
  // Flushes the file to the disk and renames it over `target`. After a
  // failure the new file is gone and `target` is as it was.
  tl::expected<void, std::string> commit();

 private:
  FileReplacement(std::filesystem::path target, std::filesystem::path partner, int fd)
      : target_(std::move(target)), partner_(std::move(partner)), fd_(fd) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path partner_;  // empty once committed or discarded
  int fd_ = -1;
};

// The whole of `bytes` as `target`, through a FileReplacement: a failure at
// any step leaves whatever `target` was untouched.
tl::expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                     std::string_view bytes, mode_t mode = 0666);

// Writes every byte to `fd`, through partial writes and EINTR. Answers 0 or
// the errno of the failed write.
int write_all_to_fd(int fd, std::string_view bytes);

}  // namespace kestrovane::common
