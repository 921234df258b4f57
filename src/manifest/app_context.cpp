#include "manifest/app_context.h"

#include <stdexcept>
#include <string>

#include "common/semver.h"
#include "manifest/access_table.h"
#include "manifest/embedded_assets.h"
#include "manifest/window_icon.h"

namespace kestrovane::manifest {
namespace {

// The development address is only checked, as a URL: scheme "://" host, an
// optional port, a path.
std::string parsed_dev_url(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  // A separator at position 0 means an empty scheme, refused like a missing one.
  if (scheme_end == std::string_view::npos || scheme_end == 0)
    throw std::invalid_argument("the development address is no URL: " + std::string(text));
  const std::string_view rest = text.substr(scheme_end + 3);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  const std::string_view host = authority.substr(0, authority.find(':'));
  if (host.empty())
    throw std::invalid_argument("the development address has no host: " + std::string(text));
  // A longer authority means a colon follows the host; the + 1 skips it, so "localhost:" fails
  // with an empty port.
  if (authority.size() > host.size()) {
    const std::string_view port = authority.substr(host.size() + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos)
      throw std::invalid_argument("the development address has a bad port: " + std::string(text));
  }
  return std::string(text);
}

}  // namespace

desktop::WindowConfig main_window_config() {
  desktop::WindowConfig window;
  // Must equal MAIN_WINDOW_LABEL, since the access table's grants name that window.
  window.label = "main";
  window.url = "index.html";
  window.title = std::string(PRODUCT_NAME);
  window.width = 1200.0;
  window.height = 900.0;
  window.center = true;
  window.hidden_title = true;
  return window;
}

desktop::AppManifest app_manifest() {
  desktop::AppManifest manifest;
  manifest.product_name = std::string(PRODUCT_NAME);
  manifest.version = std::string(MANIFEST_VERSION);
  manifest.identifier = std::string(APP_IDENTIFIER);
  manifest.app.windows = {main_window_config()};
  manifest.app.security.csp = std::string(PAGE_CSP);
  manifest.app.with_global_api = false;
  manifest.build.dev_url = parsed_dev_url(DEV_SERVER_URL);
  manifest.build.frontend_dist = "../dist";
  manifest.bundle.icons = {"icons/icon.png"};
  return manifest;
}

desktop::PackageInfo package_info() {
  auto version = common::parse_semver(MANIFEST_VERSION);
  if (!version)
    throw std::invalid_argument("the package version does not parse: " + version.error());
  return desktop::PackageInfo{std::string(PRODUCT_NAME), *version, "you", std::string(PRODUCT_NAME),
                              "kestrovane-printer"};
}

desktop::Image default_window_icon() {
  // The image refers to the constant icon array without copying it; 16 x 16 x 4 gives the 1024
  // bytes that valid() expects.
  return desktop::Image{WINDOW_ICON_RGBA, WINDOW_ICON_SIZE, WINDOW_ICON_SIZE};
}

desktop::Context build_app_context() {
  desktop::Context context;
  context.config = app_manifest();
  context.assets = embedded_assets();
  context.package_info = package_info();
  context.access = build_access_table();
  context.default_window_icon = default_window_icon();
  return context;
}

}  // namespace kestrovane::manifest
