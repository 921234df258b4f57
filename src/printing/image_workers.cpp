/*
 * Fetches or decodes one image, turns its pixels into ESC/POS bytes and hands those to
 * print_raw_via_copy. The URL and thermal workers end in print_black_grid, which keeps the image's
 * own width and can refuse it; the 80 mm worker uses the fitted layouts instead and may send a
 * second document when the first fails. No state is kept between calls: the decoded image and the
 * document belong to the worker that made them. Failures come back as text in the result, and
 * those of the print step are also reported here.
 */
#include "printing/image_workers.h"

#include <fmt/format.h>

#include <array>

#include "common/base64.h"
#include "common/log.h"
#include "common/unicode.h"
#include "printing/image_codec.h"
#include "printing/image_raster.h"
#include "printing/url_download.h"

namespace kestrovane::printing {
namespace {

std::string size_text(const Image& image) {
  return fmt::format("{}x{} pixels", image.width, image.height);
}

// Shared by the two Base64 workers. The error texts already name the step that failed, so the
// callers return them without a prefix of their own.
tl::expected<Image, std::string> decode_base64_image(const std::string& image_base64) {
  auto bytes = common::base64_decode(image_base64);
  if (!bytes) return tl::unexpected("Failed to decode base64 image: " + bytes.error());
  common::report(fmt::format("Decoded {} bytes from base64", bytes->size()));
  auto image = decode_image(*bytes);
  if (!image) return tl::unexpected("Failed to load image: " + image.error());
  common::report("Loaded image: " + size_text(*image));
  return image;
}

// The row layout of the grid, sent to the printer; a picture too wide for a
// raster command fails here, before anything is sent.
PrintResult print_black_grid(const PrintContext& context, const std::string& printer_name,
                             const BlackGrid& grid) {
  // The grid is laid out in full before the first byte is sent, so a refusal leaves the printer
  // untouched. With two bytes for the row size, the limit is 65535 * 8 = 524280 dots. The error
  // goes back bare, and the calling worker adds its prefix and reports it.
  auto document = bitmap_to_escpos_raster(grid);
  if (!document) return tl::unexpected(std::move(document.error()));
  return print_raw_via_copy(context, printer_name, *document);
}

}  // namespace

// A plain substring search, so the order of the marks does not change the answer. "POS-80C"
// becomes "pos-80c", which misses "pos80" but matches "80"; "Kitchen" matches nothing and takes
// the banded layout.
bool prefers_fast_80mm_path(std::string_view printer_name) {
  static constexpr std::array<std::string_view, 7> MARKS = {
      "pos80", "80mm", "fast", "thermal", "receipt", "thermal80", "80"};
  const std::string lower = common::to_lower_unicode(printer_name);
  for (std::string_view mark : MARKS) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

PrintResult print_image_from_url_worker(const PrintContext& context,
                                        const std::string& printer_name, const std::string& url) {
  common::report("Downloading image from URL: " + url);
  auto body = download_by_url(url);
  // A failed download or decode returns at once, before anything reaches the printer, and this
  // function reports no ❌ line for it.
  if (!body) return tl::unexpected(download_failure_text(body.error(), "image"));
  common::report(fmt::format("Downloaded {} bytes from URL", body->size()));

  auto image = decode_image(*body);
  if (!image) return tl::unexpected("Failed to load image from URL: " + image.error());
  common::report("Loaded image from URL: " + size_text(*image));
  // The black grid reads only R, G and B (alpha dropped), so it is made
  // from the decoded pixels without an RGB copy of the same size.
  common::report("Processed image from URL to: " + size_text(*image));

  // The grid is a temporary that lives until the print call returns, which is long enough because
  // print_black_grid turns it into a document of its own.
  if (auto printed = print_black_grid(context, printer_name, image_to_black_grid(*image));
      !printed) {
    common::report("❌ Failed to print image from URL: " + printed.error());
    return tl::unexpected("Failed to print image from URL: " + printed.error());
  }
  common::report("✅ Image from URL printed successfully");
  return {};
}

PrintResult print_image_to_thermal_worker(const PrintContext& context,
                                          const std::string& printer_name,
                                          const std::string& image_base64) {
  common::report("Converting image to thermal printer format");
  auto image = decode_base64_image(image_base64);
  if (!image) return tl::unexpected(image.error());
  // Printed at its own size: the RGB conversion only drops an alpha channel.
  common::report("Resized image to: " + size_text(*image));

  // From here on the path is the same as for a URL image; just the messages differ.
  if (auto printed = print_black_grid(context, printer_name, image_to_black_grid(*image));
      !printed) {
    common::report("❌ Failed to print image: " + printed.error());
    return tl::unexpected("Failed to print image: " + printed.error());
  }
  common::report("✅ Image printed successfully");
  return {};
}

PrintResult print_image_80mm_worker(const PrintContext& context, const std::string& printer_name,
                                    const std::string& image_base64) {
  common::report("Printing image to 80mm fast printer: " + printer_name);
  auto image = decode_base64_image(image_base64);
  if (!image) return tl::unexpected(image.error());

  // Decides two things: which layout goes first, and whether a failure below gets a second
  // attempt.
  const bool fast = prefers_fast_80mm_path(printer_name);
  std::string document;
  if (fast) {
    common::report("Using optimized settings for fast 80mm printer");
    common::report("Using line-by-line approach for fast printer");
    // This layout returns a whole document, while the banded one appends to the string it is
    // given, hence the empty string declared above.
    document = raster_by_rows(*image);
  } else {
    common::report("Using standard settings for regular printer");
    common::report("Using standard streaming for regular printer");
    raster_in_bands(*image, document);
  }
  common::report(
      fmt::format("Generated {} bytes of ESC/POS commands for 80mm printer", document.size()));

  auto printed = print_raw_via_copy(context, printer_name, document);
  if (printed) {
    common::report("✅ Image printed successfully to 80mm printer");
    return {};
  }
  common::report("❌ Failed to print image to 80mm printer: " + printed.error());
  // A regular printer has just been sent the banded layout, which is also what the fallback sends,
  // so trying again would repeat the same document.
  if (!fast) return tl::unexpected("Failed to print image to 80mm printer: " + printed.error());

  common::report("Trying fallback to standard approach for fast printer");
  // A fresh string is needed because raster_in_bands appends: reusing the first document would put
  // the bands after the rows that have already failed. The decoded image is unchanged, so it is
  // not decoded again.
  std::string fallback;
  raster_in_bands(*image, fallback);
  auto second = print_raw_via_copy(context, printer_name, fallback);
  if (second) {
    common::report("✅ Image printed successfully using fallback approach");
    return {};
  }
  common::report("❌ Fallback approach also failed: " + second.error());
  // Both reasons are kept, the row layout's first and the banded layout's second.
  return tl::unexpected(fmt::format("Both fast and standard approaches failed: {} / {}",
                                    printed.error(), second.error()));
}

}  // namespace kestrovane::printing
