#pragma once
// What the settings page in window "main" may call of the layer's modules and
// plug-ins, and which addresses it may have opened in the system browser.
#include "desktop/access.h"

namespace kestrovane::manifest {

// The window label that every grant names.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// Built once, while the application context is made.
desktop::AccessTable build_access_table();

}  // namespace kestrovane::manifest
