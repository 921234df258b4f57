/*
 * Turns the API key into its stored text and back: protection then Base64 on the way out, the
 * reverse on the way in. Writing reports each step that fails, while reading falls back to the
 * stored text.
 */
#include "service/config_key.h"

#include "common/base64.h"
#include "common/unicode.h"

namespace kestrovane::service {

tl::expected<std::string, std::string> stored_key(const std::string& key,
                                                  const platform::KeyProtection& protection) {
  if (key.empty()) return std::string();
  auto sealed = protection.protect(key);
  if (!sealed) {
    return tl::make_unexpected(
        "Could not protect the API key, so the configuration was not saved: " + sealed.error());
  }
  auto text = common::try_base64_encode(*sealed);
  if (!text) {
    return tl::make_unexpected(
        "Could not encode the protected API key, so the configuration was not saved: " +
        text.error());
  }
  return text;
}

std::string plain_key(const std::string& stored, const platform::KeyProtection& protection) {
  auto sealed = common::base64_decode(stored);
  if (!sealed) return stored;
  auto plain = protection.unprotect(*sealed);
  // Lossy decoding leaves valid UTF-8 unchanged, so a difference means the bytes are not text.
  if (!plain || common::decode_utf8_lossy(*plain) != *plain) return stored;
  return *plain;
}

}  // namespace kestrovane::service
