#pragma once
// Protection of the restaurant's API key at rest, bound to the current user:
// only this user on this machine can turn the protected bytes back into the
// key. Windows uses user-scope data protection; Linux a libsodium secretbox
// under a random key in a file that only the user can read.
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrovane::platform {

class KeyProtection {
 public:
  virtual ~KeyProtection() = default;

  // The protected form of `plain` (binary), or why it cannot be protected.
  virtual tl::expected<std::string, std::string> protect(std::string_view plain) const = 0;

  // The original bytes, or why they do not come back (not protected for this
  // user, damaged, no key yet).
  virtual tl::expected<std::string, std::string> unprotect(std::string_view sealed) const = 0;
};

// The current user's protection on this platform.
const KeyProtection& user_key_protection();

}  // namespace kestrovane::platform
