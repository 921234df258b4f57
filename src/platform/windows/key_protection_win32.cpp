// The API key under the system's data protection in the current user's
// scope: only this user, logged in on this machine, gets the bytes back.
#include <windows.h>
// after windows.h, which they need
#include <dpapi.h>
#include <wincrypt.h>

#include "common/os_error.h"
#include "platform/key_protection.h"

namespace kestrovane::platform {
namespace {

std::string take_blob(DATA_BLOB& blob) {
  std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  ::SecureZeroMemory(blob.pbData, blob.cbData);
  ::LocalFree(blob.pbData);
  return bytes;
}

DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

class UserDataProtection final : public KeyProtection {
 public:
  tl::expected<std::string, std::string> protect(std::string_view plain) const override {
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB out{};
    // No extra entropy, and never a prompt: the agent runs unattended.
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
      return tl::make_unexpected(common::last_os_error_text());
    }
    return take_blob(out);
  }

  tl::expected<std::string, std::string> unprotect(std::string_view sealed) const override {
    DATA_BLOB in = blob_of(sealed);
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out)) {
      return tl::make_unexpected(common::last_os_error_text());
    }
    return take_blob(out);
  }
};

}  // namespace

const KeyProtection& user_key_protection() {
  static const UserDataProtection instance;
  return instance;
}

}  // namespace kestrovane::platform
