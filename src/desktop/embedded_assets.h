#pragma once
// Files built into the program as one Brotli stream each, and the
// AssetProvider that serves them. The build's generator writes an AssetTable
// as constant data; nothing of it is copied at run time.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "desktop/assets.h"

namespace kestrovane::desktop {

// A content-security source as constant data.
struct StaticCspSource {
  CspSource::Kind kind = CspSource::Kind::SCRIPT;
  std::string_view text;
};

// Further sources for one HTML page.
struct PageCspSources {
  std::string_view page;  // the page's key
  std::span<const StaticCspSource> sources;
};

struct AssetTable {
  // Sorted by path, byte by byte, without two equal paths.
  std::span<const AssetEntry> files;
  // Sources for every HTML page.
  std::span<const StaticCspSource> global_csp_sources;
  std::span<const PageCspSources> page_csp_sources;
};

class EmbeddedAssetProvider : public AssetProvider {
 public:
  // `table` must outlive the provider (it is constant data).
  explicit EmbeddedAssetProvider(const AssetTable& table) : table_(table) {}

  void on_setup(AppHandle&) override {}
  // Decompresses the stream anew on every call; nothing is cached.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override;
  std::vector<AssetEntry> entries() const override;
  // The global sources, then those of the page `key`.
  std::vector<CspSource> csp_sources(std::string_view key) const override;

 private:
  const AssetTable& table_;
};

// One complete Brotli stream decoded into a new buffer, whose capacity starts
// at the stream's length and grows; nothing when the bytes are not exactly one
// valid stream (a truncated stream and trailing bytes included).
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace kestrovane::desktop
