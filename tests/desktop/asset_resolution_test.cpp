/*
 * Checks how a request path is turned into a stored file, its content type and the content
 * security policy sent with it. A small in-memory provider supplies plain strings, so only the
 * resolution itself is under test. Each test passes a request and an optional policy to
 * resolve_asset_request and looks at the answer. A path with no match gets /index.html, and there
 * is no answer only when that is missing too.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "desktop/assets.h"

namespace kestrovane::desktop {
namespace {

// Files by key, stored as they are; one script source for every page.
class MapAssets : public AssetProvider {
 public:
  using Files = std::map<std::string, std::string, std::less<>>;
  explicit MapAssets(Files files) : files_(std::move(files)) {}
  void on_setup(AppHandle&) override {}
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
    // The map's transparent comparison lets find() take the view directly, without building a
    // string for each lookup.
    const auto found = files_.find(key);
    // A missing key gives no value, which differs from a stored empty file, whose value is an
    // empty vector.
    if (found == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  std::vector<AssetEntry> entries() const override { return {}; }
  std::vector<CspSource> csp_sources(std::string_view) const override {
    return {{CspSource::Kind::SCRIPT, "'sha256-abc='"}};
  }

 private:
  Files files_;
};

const MapAssets& site() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // in every test.
  static const MapAssets assets(MapAssets::Files{
      {"/index.html", "home"},
      {"/vite.svg", "icon"},
      {"/assets/app.js", "script"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
      {"/a b.txt", "spaced"},
      {"/caf\xC3\xA9.txt", "cafe"},
      {"/caf\xEF\xBF\xBD.txt", "replaced"},
  });
  return assets;
}

TEST(AssetResolution, AnswersEachRequestFromTheTableOrTheDocument) {
  // Decoding comes before the lookup: %E9 becomes a lone byte that is not valid UTF-8, is replaced
  // by EF BF BD and so finds the key stored with those bytes. Dot segments are caught in encoded
  // form too. An encoded slash does not act as a separator, so "/assets%2Fapp.js" misses although
  // the plain path exists, and a NUL must not shorten a name to one that matches.
  const std::pair<const char*, const char*> cases[] = {
      // the document
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      // exact paths, with and without the leading "/", one trailing "/"
      {"/vite.svg", "/vite.svg"},
      {"vite.svg", "/vite.svg"},
      {"/assets/app.js/", "/assets/app.js"},
      {"/assets//app.js", "/assets/app.js"},
      // a page name without ".html", a folder with its index
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      // percent-encoding names the same file as the plain form
      {"/vite%2Esvg", "/vite.svg"},
      {"/%61ssets/app.js", "/assets/app.js"},
      {"/a%20b.txt", "/a b.txt"},
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt"},
      {"/caf%E9.txt", "/caf\xEF\xBF\xBD.txt"},  // not UTF-8: a replacement character
      // keys are case-sensitive; anything the table lacks gets the document
      {"/VITE.SVG", "/index.html"},
      {"/Index.html", "/index.html"},
      {"/nope.png", "/index.html"},
      {"/assets/app.jsx", "/index.html"},
      {"/%zz", "/index.html"},
      // paths that could only name something outside the table
      {"/../vite.svg", "/index.html"},
      {"/assets/../vite.svg", "/index.html"},
      {"/%2E%2E/vite.svg", "/index.html"},
      {"/assets/..", "/index.html"},
      {"/assets%2Fapp.js", "/index.html"},
      {"/assets%2fapp.js", "/index.html"},
      {"/assets%5Capp.js", "/index.html"},
      {"/vite.svg%00", "/index.html"},
      {"/vite.svg%00.png", "/index.html"},
  };
  for (const auto& [request, key] : cases) {
    const auto response = resolve_asset_request(site(), request, std::nullopt);
    // Ends the test before the answer is used, since it may be empty.
    ASSERT_TRUE(response) << request;
    EXPECT_EQ(response->key, key) << request;
  }
  // A raw NUL inside the path.
  const auto nul = resolve_asset_request(site(), std::string_view("/vite.svg\0", 10), std::nullopt);
  // The view is given the length 10, nine characters and the NUL. Built from the literal alone it
  // would stop before the NUL and find the icon.
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->key, "/index.html");
}

TEST(AssetResolution, ServesTheStoredBytesWithTheirContentType) {
  const auto script = resolve_asset_request(site(), "/assets/app.js", std::nullopt);
  ASSERT_TRUE(script);
  EXPECT_EQ(std::string(script->bytes.begin(), script->bytes.end()), "script");
  EXPECT_EQ(script->content_type, "text/javascript");

  // The type depends on the ending alone, whatever its case, and the key need not exist in any
  // table. "/js" has no dot and therefore no ending, so it gets the general type, as does the
  // unlisted ".txt".
  const std::pair<const char*, const char*> types[] = {
      {"/index.html", "text/html"},
      {"/assets/index-CMRgXim7.js", "text/javascript"},
      {"/assets/index-BQQwKygr.css", "text/css"},
      {"/vite.svg", "image/svg+xml"},
      {"/fonts/inter.woff2", "font/woff2"},
      {"/logo.png", "image/png"},
      {"/LOGO.PNG", "image/png"},
      {"/data.json", "application/json"},
      {"/notes.txt", "application/octet-stream"},
      {"/js", "application/octet-stream"},
  };
  for (const auto& [key, type] : types) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(AssetResolution, FailsOnlyWhenTheDocumentIsMissingToo) {
  // With no document to fall back on, a path that matches nothing has no answer, while a file
  // named exactly is still served.
  const MapAssets no_document(MapAssets::Files{{"/vite.svg", "icon"}});
  EXPECT_FALSE(resolve_asset_request(no_document, "/", std::nullopt));
  EXPECT_FALSE(resolve_asset_request(no_document, "/other", std::nullopt));
  EXPECT_TRUE(resolve_asset_request(no_document, "/vite.svg", std::nullopt));
}

TEST(AssetResolution, SendsAPolicyOnlyWhenOneIsConfiguredAndOnlyWithPages) {
  EXPECT_EQ(resolve_asset_request(site(), "/", std::nullopt)->csp, std::nullopt);

  // An existing script-src gets the page's hash appended. With only default-src, its sources are
  // copied into a new script-src first, because that directive replaces the default for scripts
  // and 'self' would otherwise be lost. The last case shows that directive names match in any
  // case, keep their spelling, and that empty directives are dropped.
  const std::pair<const char*, const char*> policies[] = {
      {"default-src 'self'; script-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-abc='"},
      // without script-src the browser uses default-src for scripts
      {"default-src 'self' data:",
       "default-src 'self' data:; script-src 'self' data: 'sha256-abc='"},
      // scripts unrestricted: a lone hash would block the page's own script
      {"img-src *", "img-src *"},
      {" Script-Src 'self' ;;", "Script-Src 'self' 'sha256-abc='"},
  };
  for (const auto& [policy, sent] : policies) {
    // The request has no ending, yet it gets a policy, so the resolved file /about.html decides
    // and not the text of the request.
    const auto page = resolve_asset_request(site(), "/about", std::string(policy));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->csp, sent) << policy;
    // The same policy must be left off for a file that is not a page.
    EXPECT_EQ(resolve_asset_request(site(), "/vite.svg", std::string(policy))->csp, std::nullopt);
  }
}

}  // namespace
}  // namespace kestrovane::desktop
