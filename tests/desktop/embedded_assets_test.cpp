/*
 * Checks a provider that holds its files as Brotli streams and decodes them on lookup. The fixture
 * compresses a few texts, damages some of the streams and puts them all into one table that refers
 * to the fixture's own buffers. The tests look up single keys, list the stored entries and the
 * policy sources, and finally resolve whole requests through the provider, where a stream that
 * does not decode counts as a missing file.
 */
#include "desktop/embedded_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

namespace kestrovane::desktop {
namespace {

// The buffer starts at the encoder's upper bound for this length. The size variable carries the
// capacity in and the number of bytes written out, so the resize cuts off the unused rest.
std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A table like the generated one, over streams made here.
struct Fixture {
  // Members are built in the order they are declared and later ones read earlier ones: the streams
  // need this text, the file list needs the streams and the provider needs the table. Moving a
  // member up could make it read one not built yet. The entries point into these vectors, so a
  // copy of the fixture would still refer to the original.
  std::string big = std::string(300'000, 'x') + "end";
  std::vector<std::uint8_t> page = compress("<p>page</p>");
  std::vector<std::uint8_t> script = compress("console.log(1)");
  std::vector<std::uint8_t> large = compress(big);
  std::vector<std::uint8_t> empty = compress("");
  std::vector<std::uint8_t> truncated = [this] {
    // The repeated text shrinks to very little, so the varied tail gives the stream enough bytes
    // for the cut to half to remove real data along with its end.
    auto bytes = compress(big + "tail that does not repeat: 0123456789");
    bytes.resize(bytes.size() / 2);
    return bytes;
  }();
  std::vector<std::uint8_t> trailing = [this] {
    auto bytes = page;
    // One extra byte after a complete stream is enough to make the entry invalid.
    bytes.push_back(0x00);
    return bytes;
  }();
  std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0x00, 0x13};

  std::vector<AssetEntry> files{
      {"/broken/empty-data", {}},     {"/broken/garbage", garbage},
      {"/broken/trailing", trailing}, {"/broken/truncated", truncated},
      {"/empty.txt", empty},          {"/index.html", page},
      {"/large.txt", large},          {"/main.js", script},
  };
  StaticCspSource global[1] = {{CspSource::Kind::SCRIPT, "'sha256-global='"}};
  StaticCspSource for_index[1] = {{CspSource::Kind::STYLE, "'sha256-index='"}};
  PageCspSources pages[1] = {{"/index.html", for_index}};
  AssetTable table{files, global, pages};
  EmbeddedAssetProvider provider{table};
};

TEST(EmbeddedAssets, LooksUpExactKeysAndDecodesEveryTime) {
  Fixture f;
  EXPECT_EQ(text_of(f.provider.lookup("/index.html").value()), "<p>page</p>");
  EXPECT_EQ(text_of(f.provider.lookup("/main.js").value()), "console.log(1)");
  // A second lookup of the same key shows that decoding leaves the stored stream unchanged.
  EXPECT_EQ(text_of(f.provider.lookup("/index.html").value()), "<p>page</p>");
  // A stream far longer decoded than stored grows its buffer.
  EXPECT_EQ(text_of(f.provider.lookup("/large.txt").value()), f.big);
  // An empty file is a file, not a miss.
  const auto empty = f.provider.lookup("/empty.txt");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The provider compares keys as they are. Adding a leading slash or dropping a trailing one is
  // left to resolve_asset_request. The list includes a prefix of a real key and keys that sort
  // before the first and after the last.
  for (const char* miss : {"index.html", "/Index.html", "/index.htm", "/index.html/", "", "/",
                           "/main.js ", "/zzz", "/a"})
    EXPECT_FALSE(f.provider.lookup(miss)) << miss;
}

TEST(EmbeddedAssets, AStreamThatIsNotExactlyOneValidStreamGivesNothing) {
  Fixture f;
  // Zero stored bytes are not a valid stream, unlike the stream made from an empty text, which
  // decodes to an empty file.
  for (const char* key :
       {"/broken/empty-data", "/broken/garbage", "/broken/trailing", "/broken/truncated"})
    EXPECT_FALSE(f.provider.lookup(key)) << key;
}

TEST(EmbeddedAssets, ListsEntriesAsStoredAndSourcesGlobalFirst) {
  Fixture f;
  const auto entries = f.provider.entries();
  // The damaged entries are listed too, since listing hands out the stored bytes and decodes
  // nothing.
  ASSERT_EQ(entries.size(), f.files.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].path, f.files[i].path);
    EXPECT_EQ(entries[i].data.data(), f.files[i].data.data());  // referred to, not copied
    EXPECT_EQ(entries[i].data.size(), f.files[i].data.size());
  }

  // The sources for every page come first and the page's own follow. A page without an entry of
  // its own gets just the global one.
  const auto index = f.provider.csp_sources("/index.html");
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].kind, CspSource::Kind::SCRIPT);
  EXPECT_EQ(index[0].text, "'sha256-global='");
  EXPECT_EQ(index[1].kind, CspSource::Kind::STYLE);
  EXPECT_EQ(index[1].text, "'sha256-index='");
  const auto other = f.provider.csp_sources("/other.html");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].text, "'sha256-global='");
}

TEST(EmbeddedAssets, ResolvesRequestsThroughTheProvider) {
  Fixture f;
  // The trailing slash is removed during resolution, before the provider sees the key.
  EXPECT_EQ(resolve_asset_request(f.provider, "/main.js/", std::nullopt)->key, "/main.js");
  // A stored file that does not decode falls through to the document.
  EXPECT_EQ(resolve_asset_request(f.provider, "/broken/garbage", std::nullopt)->key, "/index.html");

  // Without a document that decodes, only files named exactly are served.
  std::vector<std::uint8_t> broken{0x01, 0x02};
  // Here the document has an entry but its two bytes do not decode, so it is treated as absent and
  // there is no fallback. The array is declared before the table and provider because both refer
  // to it.
  const AssetEntry files[] = {{"/index.html", broken}, {"/main.js", f.script}};
  const AssetTable table{files, {}, {}};
  const EmbeddedAssetProvider provider(table);
  EXPECT_FALSE(resolve_asset_request(provider, "/", std::nullopt));
  EXPECT_FALSE(resolve_asset_request(provider, "/missing.js", std::nullopt));
  EXPECT_TRUE(resolve_asset_request(provider, "/main.js", std::nullopt));
}

}  // namespace
}  // namespace kestrovane::desktop
