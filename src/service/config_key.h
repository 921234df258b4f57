#pragma once
// The API key as config.json keeps it: protected for the current user, as
// Base64 text. Everywhere else the key is in plain form.
#include <string>
#include <tl/expected.hpp>

#include "platform/key_protection.h"

namespace kestrovane::service {

// The stored form of `key`; the empty key stays the empty text. A key that
// cannot be protected is an error, never stored in plain form.
tl::expected<std::string, std::string> stored_key(const std::string& key,
                                                  const platform::KeyProtection& protection);

// The key that a stored text stands for: the unprotected bytes when the text
// is Base64 that unprotects for this user into UTF-8, else the text itself
// (a key written in plain form by an older version, or by hand).
std::string plain_key(const std::string& stored, const platform::KeyProtection& protection);

}  // namespace kestrovane::service
