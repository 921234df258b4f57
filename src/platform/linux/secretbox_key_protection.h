#pragma once
// Linux key protection: XSalsa20-Poly1305 (libsodium secretbox) under a random
// 32-byte key kept in a 0600 file in a 0700 folder of the user's data folder.
// The protected form is the 24-byte nonce followed by the sealed box.
#include <filesystem>
#include <optional>

#include "platform/key_protection.h"

namespace kestrovane::platform {

class SecretboxKeyProtection final : public KeyProtection {
 public:
  // `key_file` is made on the first protect; none means the user has no data
  // folder, and every call fails.
  explicit SecretboxKeyProtection(std::optional<std::filesystem::path> key_file);

  tl::expected<std::string, std::string> protect(std::string_view plain) const override;
  tl::expected<std::string, std::string> unprotect(std::string_view sealed) const override;

 private:
  std::optional<std::filesystem::path> key_file_;
};

// $XDG_DATA_HOME (else ~/.local/share), then kestrovane-printer/protection.key;
// none without either variable.
std::optional<std::filesystem::path> default_protection_key_file();

}  // namespace kestrovane::platform
