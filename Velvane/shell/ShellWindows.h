#pragma once
// Registers the factories of the windows this folder owns: about, settings, work recovery and
// export archive (with the archive's open hand-off to the main window).
#include "Velvane/windows/ToolRegistry.h"

namespace velvane::desktop {

class SessionHandle;

void registerShellWindows(ToolRegistry& registry, SessionHandle& session);

// The export-archive window's hand-off: refused while the main window is busy with a document or
// with text work, else the file opens there.
void openFromArchive(SessionHandle& session, const std::filesystem::path& url,
                     const std::optional<std::string>& fingerprint);

}  // namespace velvane::desktop
