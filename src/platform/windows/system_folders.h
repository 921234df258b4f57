#pragma once
// Where the system's own programs are. The agent starts them by full path: a
// bare name is looked up in the agent's folder and the current folder before
// the system's, and a file of that name placed there would run instead.
#include <string>

namespace kestrovane::platform {

struct WindowsFolders {
  std::string system;  // GetSystemDirectoryW: cmd.exe, WindowsPowerShell
  // GetSystemWindowsDirectoryW: explorer.exe; SystemRoot. The plain
  // GetWindowsDirectoryW answers a folder of the user's own on a Remote
  // Desktop server, to a program that is not marked aware of it.
  std::string windows;
};

// cmd.exe in the system folder.
std::string cmd_program(const WindowsFolders& folders);
// Windows PowerShell in the system folder.
std::string powershell_program(const WindowsFolders& folders);
// explorer.exe in the Windows folder.
std::string explorer_program(const WindowsFolders& folders);

// The folders of this machine, as the system gives them (UTF-8).
WindowsFolders system_windows_folders();

}  // namespace kestrovane::platform
