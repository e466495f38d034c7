#pragma once
// The tools and settings menus of the main window's top row and the vault review bar's menu: each
// item names the registry entry it opens and when it is disabled; an item whose entry has no
// factory is disabled too.
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QMenu;

namespace velvane::desktop {

class ContentView;

struct MenuItem {
    QString label;
    std::string entry;                  // the registry entry behind the item ("" when none is needed)
    std::function<bool()> disabled;     // the enabling table's rule
    std::function<void()> action;
    QString shortcut;                   // e.g. "Ctrl+F"
    bool separatorBefore = false;
};

std::vector<MenuItem> toolsMenuItems(ContentView& view);
std::vector<MenuItem> settingsMenuItems(ContentView& view);
std::vector<MenuItem> vaultMenuItems(ContentView& view);

// Fills the menu; the enabled states are worked out again each time it is about to show.
void fillMenu(QMenu& menu, std::vector<MenuItem> items);
// Whether an item is enabled now.
bool itemEnabled(const MenuItem& item);

}  // namespace velvane::desktop
