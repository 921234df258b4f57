#pragma once
// UTF-8 and Unicode helpers over ICU.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrovane::common {

// Number of code points: the bytes that are not UTF-8 continuation bytes.
std::size_t count_code_points(std::string_view utf8);

// The first `n` code points of a text (whole text when shorter), a view of
// its bytes.
std::string_view first_code_points(std::string_view utf8, std::size_t n);

// Decodes bytes as UTF-8, every invalid sequence becoming U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// True when decode_utf8_lossy would give the bytes back unchanged.
bool is_valid_utf8(std::string_view bytes);

// Removes Unicode White_Space at both ends.
std::string trim_unicode(std::string_view utf8);

// Full Unicode lower-case mapping (locale independent).
std::string to_lower_unicode(std::string_view utf8);

// The longest beginning of at most `max_bytes` bytes that ends on a
// character boundary.
std::string_view prefix_on_char_boundary(std::string_view utf8, std::size_t max_bytes);

}  // namespace kestrovane::common
