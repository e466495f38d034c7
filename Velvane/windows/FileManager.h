#pragma once
// Showing files to the user outside the application.
#include <filesystem>
#include <functional>
#include <string>

namespace velvane::desktop {

// Shows the file selected in the file manager (org.freedesktop.FileManager1 over D-Bus), else
// opens its folder. False when neither worked.
bool revealInFileManager(const std::filesystem::path& file);
// Opens a folder in the file manager.
bool openFolder(const std::filesystem::path& folder);
// Opens an address in the default browser.
bool openAddress(const std::string& address);

// Replaces what opens addresses and reveals files (tests); an empty function restores the desktop.
// The handler receives the address, or "reveal:" followed by the file path.
using DesktopOpener = std::function<bool(const std::string&)>;
void setDesktopOpener(DesktopOpener opener);

}  // namespace velvane::desktop
