#include "common/base64.h"

#include <fmt/format.h>
#include <sodium.h>

namespace kestrovane::common {
namespace {

bool is_alphabet_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// libsodium answers only pass or fail; the caller deserves to know why.
std::string describe_rejection(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!is_alphabet_byte(c) && c != '=') {
      return fmt::format("invalid symbol 0x{:02X} at offset {}", c, i);
    }
  }
  if (text.size() % 4 != 0) {
    return fmt::format("invalid length {}: not a multiple of 4", text.size());
  }
  return "invalid padding or non-zero trailing bits";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

tl::expected<std::string, std::string> try_base64_encode(std::string_view bytes) {
  return base64_encode(bytes);
}

tl::expected<std::string, std::string> base64_decode(std::string_view text) {
  // libsodium takes the text as plain chars, and on this platform char is
  // signed: bytes from 0x80 on would index its tables as negative numbers and
  // pass as letters. Only ASCII of the alphabet, and "=", may reach it.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!is_alphabet_byte(byte) && byte != '=')
      return tl::make_unexpected(describe_rejection(text));
  }
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t written = 0;
  // No ignore set and no end pointer: every byte must belong to the encoding.
  const int rc =
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &written, nullptr, sodium_base64_VARIANT_ORIGINAL);
  if (rc != 0) return tl::make_unexpected(describe_rejection(text));
  out.resize(written);
  return out;
}

}  // namespace kestrovane::common
