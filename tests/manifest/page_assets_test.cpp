// The embedded table against the page folder it was generated from.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "common/base64.h"
#include "manifest/embedded_assets.h"

namespace kestrovane::manifest {
namespace {

namespace fs = std::filesystem;

// Reads every regular file under KV_PAGE_DIR into a map keyed as the embedded table is: a slash,
// then the path relative to the folder with forward slashes, so assets/a.js becomes
// "/assets/a.js". Binary mode keeps the bytes unaltered for the comparison and the digest.
std::map<std::string, std::string> page_folder() {
  std::map<std::string, std::string> files;
  const fs::path root = KV_PAGE_DIR;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files["/" + entry.path().lexically_relative(root).generic_string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The window size that a Brotli stream header declares (RFC 7932, 9.1).
int declared_window_bits(std::span<const std::uint8_t> stream) {
  if (stream.empty()) return -1;
  const unsigned bits = stream[0] | (stream.size() > 1 ? stream[1] << 8 : 0);
  // Fields are read from the lowest bit up. A first byte of 0x0B has bit 0 set and 5 in the next
  // three bits, which gives 17 + 5 = 22; 0x21 has 0 there and 2 in the three after, which gives 8
  // + 2 = 10.
  if ((bits & 1) == 0) return 16;
  const unsigned n = (bits >> 1) & 7;
  if (n != 0) return 17 + static_cast<int>(n);
  const unsigned m = (bits >> 4) & 7;
  if (m == 1) return -1;  // large-window streams are not RFC 7932
  return m == 0 ? 17 : 8 + static_cast<int>(m);
}

TEST(PageAssets, HoldExactlyThePageFolderByteForByte) {
  const auto folder = page_folder();
  const auto assets = embedded_assets();
  const desktop::AssetProvider& provider = *assets;
  const auto entries = provider.entries();
  // Equal counts and the loop below would still let a duplicated entry hide a missing file; the
  // second loop, which looks up every file of the folder, rules that out.
  ASSERT_EQ(entries.size(), folder.size());
  for (const auto& entry : entries) {
    const auto file = folder.find(std::string(entry.path));
    ASSERT_NE(file, folder.end()) << entry.path;
    EXPECT_EQ(declared_window_bits(entry.data), 22) << entry.path;
    // entries() hands out the compressed streams, whereas lookup() further down returns bytes
    // already decoded.
    const auto decoded = desktop::brotli_decode(entry.data);
    ASSERT_TRUE(decoded) << entry.path;
    EXPECT_EQ(text_of(*decoded), file->second) << entry.path;
  }
  for (const auto& [key, bytes] : folder) {
    const auto looked_up = provider.lookup(key);
    ASSERT_TRUE(looked_up) << key;
    EXPECT_EQ(text_of(*looked_up), bytes) << key;
  }
  // Keys match only with their leading slash; accepting a bare "index.html" is left to
  // resolve_asset_request.
  EXPECT_FALSE(provider.lookup("index.html"));
}

TEST(PageAssets, CarryTheScriptsDigestAsTheOneSourceOfEveryPage) {
  const auto folder = page_folder();
  std::vector<std::string> scripts;
  for (const auto& [key, bytes] : folder)
    if (key.ends_with(".js")) scripts.push_back(bytes);
  // The digest below covers a single script, so a second .js file in the folder has to fail here.
  ASSERT_EQ(scripts.size(), 1u);
  unsigned char digest[crypto_hash_sha256_BYTES];
  // Hashes the file on disk, not the embedded copy, so the expected value is independent of the
  // table under test.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(scripts[0].data()),
                     scripts[0].size());
  const std::string expected = "'sha256-" +
                               common::base64_encode(std::string_view(
                                   reinterpret_cast<const char*>(digest), sizeof digest)) +
                               "'";
  // 8 characters for the opening quote and "sha256-", 44 for 32 bytes in padded base64, and 1 for
  // the closing quote.
  ASSERT_EQ(expected.size(), 53u);

  const desktop::EmbeddedAssetProvider provider(page_assets());
  // The source does not depend on the kind of file: the image key gets the same one as the
  // document.
  for (const char* key : {"/index.html", "/other.html", "/vite.svg"}) {
    const auto sources = provider.csp_sources(key);
    ASSERT_EQ(sources.size(), 1u) << key;
    EXPECT_EQ(sources[0].kind, desktop::CspSource::Kind::SCRIPT);
    EXPECT_EQ(sources[0].text, expected);
  }
}

TEST(PageAssets, TheDocumentNamesTheOtherFilesByTheirKeys) {
  const desktop::EmbeddedAssetProvider provider(page_assets());
  const std::string html = text_of(provider.lookup("/index.html").value());
  for (const char* key : {"/vite.svg", "/assets/index-CMRgXim7.js", "/assets/index-BQQwKygr.css"}) {
    // The quotes around the key make it match as a whole value, not as part of a longer path.
    EXPECT_NE(html.find('"' + std::string(key) + '"'), std::string::npos) << key;
    EXPECT_TRUE(provider.lookup(key)) << key;
  }
  EXPECT_NE(html.find(R"(<div id="app"></div>)"), std::string::npos);
  // All five requests end at the document, even "/settings", which names a route and no file.
  for (const char* request : {"", "/", "index.html", "/index.html", "/settings"}) {
    const auto response = desktop::resolve_asset_request(provider, request, std::nullopt);
    ASSERT_TRUE(response) << request;
    EXPECT_EQ(text_of(response->bytes), html) << request;
    EXPECT_EQ(response->content_type, "text/html");
    EXPECT_EQ(response->csp, std::nullopt);
  }
}

}  // namespace
}  // namespace kestrovane::manifest
