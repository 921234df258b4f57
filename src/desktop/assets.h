#pragma once
// The application's own files, built into the program, and how requests for
// the application's origin are answered from them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::desktop {

class AppHandle;

// A content-security source that a page's policy would list.
struct CspSource {
  enum class Kind { SCRIPT, STYLE };
  Kind kind = Kind::SCRIPT;
  std::string text;  // e.g. 'sha256-…'
};

// One stored file: its key ("/index.html") and its stored (encoded) bytes.
struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> data;
};

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // Called once while the application is set up, after its windows exist and
  // before the application's own set-up step.
  virtual void on_setup(AppHandle& app) = 0;
  // The decoded bytes of the file stored under exactly `key`, or nothing.
  virtual std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const = 0;
  // Every stored file, with its bytes as stored.
  virtual std::vector<AssetEntry> entries() const = 0;
  // The sources a policy for the HTML page `key` would need.
  virtual std::vector<CspSource> csp_sources(std::string_view key) const = 0;
};

// What the asset service answers for one request of the application's origin.
struct AssetResponse {
  std::string key;  // the stored file that answered
  std::vector<std::uint8_t> bytes;
  std::string content_type;
  std::optional<std::string> csp;  // a policy header to send, when one is configured
};

// Answers the request path (as it came, percent-encoded, with or without a
// leading "/"; no query or fragment) from `assets`: one trailing "/" removed,
// percent-decoded, empty → "index.html", then the path itself, the path with
// ".html", the path with "/index.html" and finally "/index.html" are looked up
// in turn. Nothing when all miss. `csp` is the configured policy, if any.
std::optional<AssetResponse> resolve_asset_request(const AssetProvider& assets,
                                                   std::string_view request_path,
                                                   const std::optional<std::string>& csp);

// `policy` with `sources` added to their directives. A directive that the
// policy lacks falls back to default-src in the browser, so it is created
// from default-src's values plus the sources; without either the kind is
// unrestricted and stays so (a lone hash would block the page's own script).
std::string policy_with_sources(std::string_view policy, const std::vector<CspSource>& sources);

// The content type served for a stored file, by its ending.
std::string content_type_for(std::string_view key);

}  // namespace kestrovane::desktop
