#pragma once
// Base64 of RFC 4648 with the standard alphabet and canonical "=" padding.
// Decoding is strict: white space, line breaks, URL-safe letters, a missing or
// misplaced "=", non-zero unused bits and any other character are errors.
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrovane::common {

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or the reason the text is not canonical Base64.
tl::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace kestrovane::common
