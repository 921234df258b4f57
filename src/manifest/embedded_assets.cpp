/*
 * Wraps the generated page table in a provider that the caller owns.
 */
#include "manifest/embedded_assets.h"

namespace kestrovane::manifest {

std::unique_ptr<desktop::AssetProvider> embedded_assets() {
  return std::make_unique<desktop::EmbeddedAssetProvider>(page_assets());
}

}  // namespace kestrovane::manifest
