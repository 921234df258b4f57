#pragma once
// What the settings page in window "main" may call of the desktop layer.
#include "desktop/access.h"

namespace kestrovane::manifest {

desktop::AccessTable build_access_table();

}  // namespace kestrovane::manifest
