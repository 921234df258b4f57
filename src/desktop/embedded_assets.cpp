/*
 * Finds a packed file in a constant table and unpacks it. lookup relies on the table being sorted
 * by path, and passes the stored bytes to brotli_decode, which gives back the whole file or
 * nothing, never a part. The entries handed out are copies, but their paths and bytes still point
 * into the table.
 */
#include "desktop/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <string>

namespace kestrovane::desktop {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  if (stream.empty()) return std::nullopt;
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  // The compressed length is the first guess. It cannot be zero after the check above, which the
  // doubling below needs: 100 bytes grow to 200, then 400.
  std::vector<std::uint8_t> out(stream.size());
  std::size_t produced = 0;
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  for (;;) {
    // Worked out anew each round, because resize may have moved the buffer. The input position
    // carries over in next_in and available_in.
    std::uint8_t* next_out = out.data() + produced;
    std::size_t available_out = out.size() - produced;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the stream's end mean the entry is not one stream.
        if (available_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input given: truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetProvider::lookup(std::string_view key) const {
  const auto files = table_.files;
  const auto found = std::lower_bound(
      files.begin(), files.end(), key,
      [](const AssetEntry& entry, std::string_view wanted) { return entry.path < wanted; });
  // lower_bound gives the first path not less than the key: asked for "/b" among "/a" and "/c" it
  // stops at "/c", so equality has to be tested.
  if (found == files.end() || found->path != key) return std::nullopt;
  return brotli_decode(found->data);
}

std::vector<AssetEntry> EmbeddedAssetProvider::entries() const {
  return {table_.files.begin(), table_.files.end()};
}

std::vector<CspSource> EmbeddedAssetProvider::csp_sources(std::string_view key) const {
  std::vector<CspSource> sources;
  const auto add = [&](std::span<const StaticCspSource> list) {
    for (const auto& source : list) sources.push_back({source.kind, std::string(source.text)});
  };
  add(table_.global_csp_sources);
  // The loop does not stop at a match, so several lists for one page add up; an unknown key gets
  // the global sources alone.
  for (const auto& page : table_.page_csp_sources)
    if (page.page == key) add(page.sources);
  return sources;
}

}  // namespace kestrovane::desktop
