#pragma once
// The customer's bill for one order, from the server's receipt payload.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "printing/print_context.h"
#include "printing/raw_output.h"

namespace kestrovane::printing {

// The receipt of `payload` laid out on `print_format` paper, then sent to the
// printer; the result is that of the raw copy. The payload's shape never
// fails the receipt: what is missing or of another type takes its default.
PrintResult render_order_receipt(const PrintContext& context, const std::string& printer_name,
                                 const nlohmann::json& payload, std::string_view print_format);

// The receipt's document bytes, with the logo and QR code warnings logged.
std::string build_order_receipt(const nlohmann::json& payload, std::string_view print_format);

// The translation under `key` when `translations` is an object holding a
// string there, else `builtin`.
std::string translate_label(const nlohmann::json* translations, std::string_view key,
                            std::string_view builtin);

// An item row: quantity (cut to 3), item (cut to what is left), price and
// amount (cut to 8 each), the amount ending at column `width` when all fits.
std::string four_column_line(std::size_t width, std::string_view quantity, std::string_view item,
                             std::string_view price, std::string_view amount);

// A payment row: 30 % and 35 % of the width for the first two columns, the
// rest for the third, separated by "| ".
std::string three_column_line(std::size_t width, std::string_view first, std::string_view second,
                              std::string_view third);

// The non-empty lines of a text, split at LF and CR and trimmed of white space.
std::vector<std::string> split_text_parts(std::string_view text);

// Raster rows of an embedded Base64 image at its own size, each row its own
// centred raster command; no bytes for an empty image.
tl::expected<std::string, std::string> base64_image_to_raster(std::string_view image_text);

}  // namespace kestrovane::printing
