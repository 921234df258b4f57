#include "desktop/assets.h"

namespace kestrovane::desktop {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::string content_type_for(std::string_view key) {
  auto ends = [&](std::string_view ending) { return key.ends_with(ending); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

std::optional<AssetResponse> resolve_asset_request(const AssetProvider& assets,
                                                   std::string_view request_path,
                                                   const std::optional<std::string>& csp) {
  std::string_view path = request_path;
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty())
    decoded = "index.html";
  else if (decoded.front() == '/')
    decoded.erase(0, 1);
  const std::string key = "/" + decoded;
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = assets.lookup(candidate)) {
      AssetResponse response{candidate, std::move(*bytes), content_type_for(candidate),
                             std::nullopt};
      if (csp && candidate.ends_with(".html")) {
        std::string policy = *csp;
        for (const auto& source : assets.csp_sources(candidate)) policy += " " + source.text;
        response.csp = std::move(policy);
      }
      return response;
    }
  }
  return std::nullopt;
}

}  // namespace kestrovane::desktop
