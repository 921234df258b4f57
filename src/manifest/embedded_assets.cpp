// A stand-in until the page's files are compressed into the program: the
// built page folder (KV_PAGE_DIR, fixed at build time) is read from disk on
// each request, so the window and the test host show the real page.
#include "manifest/embedded_assets.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace kestrovane::manifest {
namespace {

class PageFolderAssets final : public desktop::AssetProvider {
 public:
  explicit PageFolderAssets(std::filesystem::path root) : root_(std::move(root)) {}

  void on_setup(desktop::AppHandle&) override {}

  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
    // Only plain keys below the folder: no "..", no empty parts.
    if (key.size() < 2 || key.front() != '/' || key.find("..") != std::string_view::npos ||
        key.find("//") != std::string_view::npos) {
      return std::nullopt;
    }
    const std::filesystem::path file = root_ / std::string(key.substr(1));
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::vector<desktop::AssetEntry> entries() const override { return {}; }
  std::vector<desktop::CspSource> csp_sources(std::string_view) const override { return {}; }

 private:
  std::filesystem::path root_;
};

}  // namespace

std::unique_ptr<desktop::AssetProvider> embedded_assets() {
  return std::make_unique<PageFolderAssets>(KV_PAGE_DIR);
}

}  // namespace kestrovane::manifest
