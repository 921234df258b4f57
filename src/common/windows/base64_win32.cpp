// Base64 through the system's crypto library. Its decoder is lenient (it
// skips white space, for one), so a text counts only when it is exactly the
// encoding of the bytes it gives: that is what canonical means.
#include <windows.h>
// after windows.h, which it needs
#include <fmt/format.h>
#include <wincrypt.h>

#include <stdexcept>

#include "common/base64.h"
#include "common/os_error.h"
#include "common/windows/base64_system.h"

namespace kestrovane::common {
namespace {

// Four characters for every three bytes must still fit in a DWORD.
constexpr std::size_t MAX_ENCODED_BYTES = MAXDWORD / 4 * 3;

windows::BinaryToStringCall binary_to_string_for_tests = nullptr;

bool is_alphabet_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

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

void windows::set_binary_to_string_for_tests(BinaryToStringCall call) {
  binary_to_string_for_tests = call;
}

tl::expected<std::string, std::string> try_base64_encode(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  // The call counts in DWORDs: more would be cut short without a word.
  if (bytes.size() > MAX_ENCODED_BYTES) {
    return tl::make_unexpected(os_error_text(ERROR_ARITHMETIC_OVERFLOW));
  }
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const auto size = static_cast<DWORD>(bytes.size());
  constexpr DWORD FLAGS = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  const windows::BinaryToStringCall call =
      binary_to_string_for_tests != nullptr ? binary_to_string_for_tests : ::CryptBinaryToStringA;
  DWORD length = 0;
  if (!call(data, size, FLAGS, nullptr, &length)) return tl::make_unexpected(last_os_error_text());
  std::string out(length, '\0');
  if (!call(data, size, FLAGS, out.data(), &length)) {
    return tl::make_unexpected(last_os_error_text());
  }
  out.resize(length);  // without the terminating NUL
  while (!out.empty() && out.back() == '\0') out.pop_back();
  if (out.empty()) return tl::make_unexpected(os_error_text(ERROR_INVALID_DATA));
  return out;
}

std::string base64_encode(std::string_view bytes) {
  auto text = try_base64_encode(bytes);
  if (!text) throw std::runtime_error("Base64 encoding failed: " + text.error());
  return std::move(*text);
}

tl::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (text.empty()) return std::string();
  // Bytes outside the alphabet are refused before the lenient decoder sees them.
  for (unsigned char c : text) {
    if (!is_alphabet_byte(c) && c != '=') return tl::make_unexpected(describe_rejection(text));
  }
  const auto size = static_cast<DWORD>(text.size());
  DWORD length = 0;
  if (!::CryptStringToBinaryA(text.data(), size, CRYPT_STRING_BASE64, nullptr, &length, nullptr,
                              nullptr)) {
    return tl::make_unexpected(describe_rejection(text));
  }
  std::string out(length, '\0');
  if (!::CryptStringToBinaryA(text.data(), size, CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(out.data()), &length, nullptr, nullptr)) {
    return tl::make_unexpected(describe_rejection(text));
  }
  out.resize(length);
  // A text whose bytes cannot be encoded again cannot be shown to be
  // canonical, so it is not taken.
  auto again = try_base64_encode(out);
  if (!again) return tl::make_unexpected("Base64 encoding failed: " + again.error());
  if (*again != text) return tl::make_unexpected(describe_rejection(text));
  return out;
}

}  // namespace kestrovane::common
