#pragma once
// The agent's packed identity and settings for the desktop layer, fixed when
// the program is built: product name, version, identifier, the one window
// "main", the packaging, the page's files and what the page may call.
#include <string_view>

#include "common/version.h"
#include "desktop/context.h"

namespace kestrovane::manifest {

inline constexpr std::string_view PRODUCT_NAME = "Kestrovane Printer";
inline constexpr std::string_view APP_IDENTIFIER = "com.kestrovane.printer";
inline constexpr std::string_view MANIFEST_VERSION = common::APP_VERSION;
inline constexpr std::string_view DEV_SERVER_URL = "http://localhost:1420/";

// The policy of the settings page: its scripts, styles, fonts, pictures and
// requests come from its own files only, it holds no frames, no plug-in
// objects and no forms that go anywhere, and no other page may frame it.
// The digest of the page's script is added to script-src when it is served.
inline constexpr std::string_view PAGE_CSP =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'self'; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "frame-ancestors 'none'; form-action 'none'; base-uri 'none'";

desktop::WindowConfig main_window_config();
desktop::AppManifest app_manifest();
desktop::PackageInfo package_info();
desktop::Image default_window_icon();

// The whole context, built part by part. A part that cannot be built (the
// development address or the version text does not parse) ends it with an
// exception: start-up treats that as a failed context.
desktop::Context build_app_context();

}  // namespace kestrovane::manifest
