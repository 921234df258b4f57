#pragma once
// Everything an application hands to this layer when it starts: its packed
// configuration, package information, default window icon, files and access
// table. The layer takes the context over; the application keeps nothing of it.
#include <memory>

#include "desktop/access.h"
#include "desktop/assets.h"
#include "desktop/config.h"
#include "desktop/image.h"

namespace kestrovane::desktop {

struct Context {
  AppManifest config;
  PackageInfo package_info;
  Image default_window_icon;
  std::unique_ptr<AssetProvider> assets;
  AccessTable access;
};

}  // namespace kestrovane::desktop
