#pragma once
// The settings page's files as built into the program: generated at build
// time from the page's build folder.
#include "desktop/embedded_assets.h"

namespace kestrovane::manifest {

const desktop::AssetTable& page_assets();

}  // namespace kestrovane::manifest
