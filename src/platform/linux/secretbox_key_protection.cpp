/*
 * Seals short secrets with a per-user key file and opens them again. Protecting reads the key,
 * makes the file if it is missing and reads it back, then returns a fresh nonce followed by the
 * authenticated box; unprotecting takes the same layout apart and never creates a key. The key
 * file is the only lasting state: losing or replacing it makes everything sealed earlier
 * unreadable. Both directions start the crypto library first and hold the key in an object that
 * wipes it on return.
 */
#include "platform/linux/secretbox_key_protection.h"

#include "platform/folders.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/os_error.h"
#include "common/private_files.h"

namespace kestrovane::platform {
namespace {

using SecretKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key from memory however the function that holds it ends.
struct KeyHolder {
  SecretKey bytes{};
  // sodium_memzero is used because the compiler may drop a plain memset on memory that is about to
  // die.
  ~KeyHolder() { sodium_memzero(bytes.data(), bytes.size()); }
};

// The static makes initialisation run once, even with several threads calling. sodium_init returns
// 1 when the library was already started, so only a negative result is a failure.
tl::expected<void, std::string> ensure_sodium() {
  static const int status = sodium_init();
  if (status < 0) return tl::make_unexpected(std::string("the crypto library could not start"));
  return {};
}

enum class KeyRead { Ok, Missing, Failed };

// Missing is kept apart from Failed because protect answers Missing by making a key, and must not
// do so for a file that exists but cannot be read.
KeyRead read_key(const std::filesystem::path& file, SecretKey& key, std::string& error) {
  struct stat info {};
  // lstat does not follow links, so a dangling link counts as present and ends in Failed. Errors
  // other than ENOENT fall through to the read, which reports them.
  if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT) return KeyRead::Missing;
  auto content = common::read_whole_file(file);
  if (!content) {
    error = fmt::format("cannot read the protection key {}: {}", file.string(), content.error());
    return KeyRead::Failed;
  }
  // Only a file of exactly the key's length is accepted. The buffer is wiped on this path too,
  // since it may hold part of a real key.
  if (content->size() != key.size()) {
    sodium_memzero(content->data(), content->size());
    error = fmt::format("the protection key {} is damaged", file.string());
    return KeyRead::Failed;
  }
  std::copy(content->begin(), content->end(), key.begin());
  sodium_memzero(content->data(), content->size());
  return KeyRead::Ok;
}

// Makes a new key file. The key is written under a temporary name and linked
// to its final name, so that two processes starting at once agree on one key:
// the link of the second fails and it reads the key of the first.
tl::expected<void, std::string> create_key(const std::filesystem::path& file) {
  if (auto made = common::create_private_folders(file.parent_path()); !made) {
    return tl::make_unexpected(
        fmt::format("cannot create {}: {}", file.parent_path().string(), made.error()));
  }
  KeyHolder fresh;
  crypto_secretbox_keygen(fresh.bytes.data());
  // The temporary file sits beside the final one because a hard link cannot cross file systems.
  // mkstemp replaces the six X's in place and opens the file for its owner only.
  std::string temp = file.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    return tl::make_unexpected(fmt::format("cannot create the protection key {}: {}", file.string(),
                                           common::last_os_error_text()));
  }
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return tl::make_unexpected(fmt::format("cannot create the protection key {}: {}", file.string(),
                                           common::os_error_text(error)));
  };
  if (::write(fd, fresh.bytes.data(), fresh.bytes.size()) !=
      static_cast<ssize_t>(fresh.bytes.size())) {
    return fail(errno == 0 ? EIO : errno);
  }
  // The bytes reach the disk before the final name exists, so a crash cannot leave that name on a
  // key that was never stored.
  if (::fsync(fd) != 0) return fail(errno);
  ::close(fd);
  // Unlike a rename, link refuses to replace an existing file, so a key already in use is never
  // overwritten.
  int linked = ::link(temp.c_str(), file.c_str());
  // Saved now because unlink may change errno.
  int error = errno;
  ::unlink(temp.c_str());
  // EEXIST counts as success: another process made the key first, and the caller reads that one.
  if (linked != 0 && error != EEXIST) {
    return tl::make_unexpected(fmt::format("cannot create the protection key {}: {}", file.string(),
                                           common::os_error_text(error)));
  }
  return {};
}

}  // namespace

SecretboxKeyProtection::SecretboxKeyProtection(std::optional<std::filesystem::path> key_file)
    : key_file_(std::move(key_file)) {}

tl::expected<std::string, std::string> SecretboxKeyProtection::protect(
    std::string_view plain) const {
  if (auto ready = ensure_sodium(); !ready) return tl::make_unexpected(ready.error());
  if (!key_file_) return tl::make_unexpected(std::string("the user has no data folder"));
  KeyHolder key;
  std::string error;
  KeyRead read = read_key(*key_file_, key.bytes, error);
  if (read == KeyRead::Missing) {
    if (auto created = create_key(*key_file_); !created)
      return tl::make_unexpected(created.error());
    // The key is read back rather than taken from create_key, as the file may hold another
    // process's key.
    read = read_key(*key_file_, key.bytes, error);
    if (read == KeyRead::Missing) error = "the protection key vanished";
  }
  if (read != KeyRead::Ok) return tl::make_unexpected(error);

  // The result is 24 bytes of nonce, 16 of authentication tag and the text's own length: a 10-byte
  // text gives 50 bytes.
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  // A new random nonce for each call; reusing one under the same key would break the encryption.
  // It need not be secret, so it travels in front of the box.
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out,
                        key.bytes.data());
  return sealed;
}

tl::expected<std::string, std::string> SecretboxKeyProtection::unprotect(
    std::string_view sealed) const {
  if (auto ready = ensure_sodium(); !ready) return tl::make_unexpected(ready.error());
  if (!key_file_) return tl::make_unexpected(std::string("the user has no data folder"));
  // This also keeps the subtraction below from wrapping around. Exactly 40 bytes passes and stands
  // for an empty text.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return tl::make_unexpected(std::string("too short to be protected data"));
  }
  KeyHolder key;
  std::string error;
  // Reading never makes a key: without one nothing was ever protected here.
  switch (read_key(*key_file_, key.bytes, error)) {
    case KeyRead::Ok:
      break;
    case KeyRead::Missing:
      return tl::make_unexpected(std::string("no protection key exists for this user"));
    case KeyRead::Failed:
      return tl::make_unexpected(error);
  }
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // The tag is checked before any text is released. A wrong key and altered bytes fail alike, so
  // one message covers both.
  if (crypto_secretbox_open_easy(
          reinterpret_cast<unsigned char*>(plain.data()), in + crypto_secretbox_NONCEBYTES,
          sealed.size() - crypto_secretbox_NONCEBYTES, in, key.bytes.data()) != 0) {
    return tl::make_unexpected(std::string("not protected for this user"));
  }
  return plain;
}

std::optional<std::filesystem::path> default_protection_key_file() {
  auto data = absolute_env_path("XDG_DATA_HOME");
  if (!data) {
    auto home = absolute_env_path("HOME");
    if (!home) return std::nullopt;
    data = *home / ".local" / "share";
  }
  return *data / "kestrovane-printer" / "protection.key";
}

// The shared instance has no state of its own, and the reference stays valid until the program's
// static objects are destroyed.
const KeyProtection& user_key_protection() {
  // The data folder is looked up at every call, as the other user folders are.
  class CurrentUser final : public KeyProtection {
   public:
    tl::expected<std::string, std::string> protect(std::string_view plain) const override {
      return SecretboxKeyProtection(default_protection_key_file()).protect(plain);
    }
    tl::expected<std::string, std::string> unprotect(std::string_view sealed) const override {
      return SecretboxKeyProtection(default_protection_key_file()).unprotect(sealed);
    }
  };
  static const CurrentUser instance;
  return instance;
}

}  // namespace kestrovane::platform
