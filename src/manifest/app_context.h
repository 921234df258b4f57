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

desktop::WindowConfig main_window_config();
desktop::AppManifest app_manifest();
desktop::PackageInfo package_info();
desktop::Image default_window_icon();

// The whole context, built part by part. A part that cannot be built (the
// development address or the version text does not parse) ends it with an
// exception: start-up treats that as a failed context.
desktop::Context build_app_context();

}  // namespace kestrovane::manifest
