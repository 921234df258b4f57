#pragma once
// The three ways of printing one image on one printer: from a URL and from
// Base64 at the image's own size (black-grid rule, one raster command a row
// with zero margins), and from Base64 for 80 mm printers (fitted to 512 dots,
// mono rule, a layout chosen by the printer's name with the other one as a
// second attempt). Each blocks for the download, the decoding and the copy.
#include <string>
#include <string_view>

#include "printing/print_context.h"
#include "printing/raw_output.h"

namespace kestrovane::printing {

PrintResult print_image_from_url_worker(const PrintContext& context,
                                        const std::string& printer_name, const std::string& url);

PrintResult print_image_to_thermal_worker(const PrintContext& context,
                                          const std::string& printer_name,
                                          const std::string& image_base64);

PrintResult print_image_80mm_worker(const PrintContext& context, const std::string& printer_name,
                                    const std::string& image_base64);

// Whether the 80 mm worker takes the row-by-row path for this printer: its
// lower-cased name holds "80", "fast", "thermal" or "receipt".
bool prefers_fast_80mm_path(std::string_view printer_name);

}  // namespace kestrovane::printing
