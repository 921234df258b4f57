#include "desktop/assets.h"

#include <array>
#include <cstddef>
#include <utility>

#include "common/unicode.h"

namespace kestrovane::desktop {

namespace {

// The document that answers every path the table does not hold, so that a
// page address the table lacks still shows the application.
constexpr std::string_view FALLBACK_KEY = "/index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct DecodedPath {
  std::string bytes;
  // A "/" or "\" that arrived as %2F or %5C. Such a path names no stored
  // file: letting it act as a separator would let an encoded form reach keys
  // that its plain form does not.
  bool encoded_separator = false;
};

// Percent-decodes once; a "%" that does not start two hex digits stays as it is.
DecodedPath percent_decode(std::string_view text) {
  DecodedPath out;
  out.bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        const char byte = static_cast<char>(high * 16 + low);
        if (byte == '/' || byte == '\\') out.encoded_separator = true;
        out.bytes.push_back(byte);
        i += 2;
        continue;
      }
    }
    out.bytes.push_back(text[i]);
  }
  return out;
}

// The components of a decoded path (without its leading "/"), or nothing
// when the path cannot name a stored file: a ".." component or a NUL byte.
// Empty and "." components are dropped.
std::optional<std::vector<std::string_view>> components_of(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") components.push_back(component);
    start = end + 1;
  }
  return components;
}

std::string key_of(const std::vector<std::string_view>& components) {
  if (components.empty()) return "/";
  std::string key;
  for (const auto component : components) {
    key += '/';
    key += component;
  }
  return key;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  const std::string_view tail = text.substr(text.size() - ending.size());
  for (std::size_t i = 0; i < ending.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The directive's name, lower-cased (names are case-insensitive).
std::string directive_name(std::string_view directive) {
  std::string name;
  for (char c : directive) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    name.push_back(c);
  }
  return name;
}

}  // namespace

std::string policy_with_sources(std::string_view policy, const std::vector<CspSource>& sources) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view directive = trim(policy.substr(start, end - start));
    if (!directive.empty()) directives.emplace_back(directive);
    start = end + 1;
  }

  const auto find = [&](std::string_view name) -> std::string* {
    for (auto& directive : directives)
      if (directive_name(directive) == name) return &directive;
    return nullptr;
  };

  constexpr std::array<std::pair<CspSource::Kind, std::string_view>, 2> KINDS{{
      {CspSource::Kind::SCRIPT, "script-src"},
      {CspSource::Kind::STYLE, "style-src"},
  }};
  for (const auto& [kind, name] : KINDS) {
    std::string added;
    for (const auto& source : sources) {
      if (source.kind != kind) continue;
      added += ' ';
      added += source.text;
    }
    if (added.empty()) continue;
    if (std::string* directive = find(name)) {
      *directive += added;
    } else if (const std::string* fallback = find("default-src")) {
      directives.push_back(std::string(name) +
                           fallback->substr(std::string_view("default-src").size()) + added);
    }
  }

  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

std::optional<AssetResponse> resolve_asset_request(const AssetProvider& assets,
                                                   std::string_view request_path,
                                                   const std::optional<std::string>& csp) {
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  const DecodedPath decoded = percent_decode(raw);
  std::string path = common::decode_utf8_lossy(decoded.bytes);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  std::vector<std::string> candidates;
  if (!decoded.encoded_separator) {
    if (auto components = components_of(path)) {
      const std::string key = key_of(*components);
      candidates.push_back(key);
      candidates.push_back(key + ".html");
      components->push_back("index.html");
      candidates.push_back(key_of(*components));
    }
  }
  candidates.emplace_back(FALLBACK_KEY);

  for (auto& key : candidates) {
    std::optional<std::vector<std::uint8_t>> bytes = assets.lookup(key);
    if (!bytes) continue;
    AssetResponse response;
    response.content_type = content_type_for(key);
    if (csp && ends_with_ignoring_case(key, ".html"))
      response.csp = policy_with_sources(*csp, assets.csp_sources(key));
    response.key = std::move(key);
    response.bytes = std::move(*bytes);
    return response;
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> TYPES{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".png", "image/png"},
      {".json", "application/json"},
  }};
  for (const auto& [ending, type] : TYPES)
    if (ends_with_ignoring_case(key, ending)) return std::string(type);
  return "application/octet-stream";
}

}  // namespace kestrovane::desktop
