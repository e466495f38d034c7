#pragma once
// The menu bar of the main window: the File commands, "結束", and the support commands that head
// the "說明" menu. Items whose window nobody registered are disabled.
#include <functional>

class QMenuBar;

namespace velvane::desktop {

class SessionHandle;
class QuitController;

struct FileCommands {
    std::function<void()> chooseDocument;  // "開啟文件…" (Ctrl+O), disabled while busy
    std::function<void()> addToQueue;      // "加入檔案到佇列…"
};

void installMenus(QMenuBar& bar, SessionHandle& session, QuitController& quit, FileCommands commands);
void installSupportCommands(QMenuBar& bar);

}  // namespace velvane::desktop
