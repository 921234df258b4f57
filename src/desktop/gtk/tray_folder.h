#pragma once
// The private folder of the tray icons' pictures. Its name says whose it is:
// "{program}-tray-{pid}-{start}-XXXXXX" in the temporary folder, {start}
// being the process's start time since boot, so that a later process that
// got the same pid is not taken for the one that made it. The backend
// removes its folder when the application ends; a start removes the folders
// that runs which ended without that (a crash, a kill) left behind.
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrovane::desktop::gtk {

// A new folder (mode 0700) for this process in `parent`.
tl::expected<std::string, std::string> make_tray_folder(const std::string& parent,
                                                        std::string_view program);

// Removes, from `parent`, every tray folder of `program` whose process has
// ended, with the files in it. Only real folders (no links) of this user are
// touched; the folders of running processes stay. Answers how many went.
int remove_stale_tray_folders(const std::string& parent, std::string_view program);

}  // namespace kestrovane::desktop::gtk
