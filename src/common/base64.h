#pragma once
// Base64 of RFC 4648 with the standard alphabet and canonical "=" padding.
// Decoding is strict: white space, line breaks, URL-safe letters, a missing or
// misplaced "=", non-zero unused bits and any other character are errors.
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrovane::common {

// The encoding of `bytes`, or why it could not be made: Windows asks the
// system's encoder, which can fail (out of memory, more than it takes).
tl::expected<std::string, std::string> try_base64_encode(std::string_view bytes);

// The same where a failure is not expected (libsodium's encoder has none);
// on Windows a failure of the system's encoder throws std::runtime_error
// rather than answer a text that encodes nothing.
std::string base64_encode(std::string_view bytes);

// The decoded bytes, or the reason the text is not canonical Base64.
tl::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace kestrovane::common
