// A stand-in until the page's build is embedded: one small page that asks the
// agent for its version through the bridge.
#include "manifest/embedded_assets.h"

#include <string_view>

namespace kestrovane::manifest {
namespace {

constexpr std::string_view INDEX_HTML = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Kestrovane Printer</title></head>
<body style="font-family:sans-serif;background:#f3f4f6">
<h1>Kestrovane Printer</h1><p id="version">…</p>
<script>
window.__DESKTOP_BRIDGE__.invoke('get_app_version').then(
  function (v) { document.getElementById('version').textContent = 'Version ' + v; },
  function (e) { document.getElementById('version').textContent = 'Error: ' + JSON.stringify(e); });
</script></body></html>
)HTML";

class PlaceholderAssets final : public desktop::AssetProvider {
 public:
  void on_setup(desktop::AppHandle&) override {}
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    return std::vector<std::uint8_t>(INDEX_HTML.begin(), INDEX_HTML.end());
  }
  std::vector<desktop::AssetEntry> entries() const override { return {}; }
  std::vector<desktop::CspSource> csp_sources(std::string_view) const override { return {}; }
};

}  // namespace

std::unique_ptr<desktop::AssetProvider> embedded_assets() {
  return std::make_unique<PlaceholderAssets>();
}

}  // namespace kestrovane::manifest
