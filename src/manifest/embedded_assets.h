#pragma once
// The settings page's files as built into the program: the table is
// generated at build time from the page's build folder.
#include <memory>

#include "desktop/embedded_assets.h"

namespace kestrovane::manifest {

// The generated table (constant data).
const desktop::AssetTable& page_assets();

// The provider over that table that the application context carries.
std::unique_ptr<desktop::AssetProvider> embedded_assets();

}  // namespace kestrovane::manifest
