#pragma once
// The settings page's files, built into the program.
#include <memory>

#include "desktop/assets.h"

namespace kestrovane::manifest {

std::unique_ptr<desktop::AssetProvider> embedded_assets();

}  // namespace kestrovane::manifest
