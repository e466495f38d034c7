#pragma once
// The thin rule between the sections of the main window's panes.
class QFrame;

namespace velvane::desktop {

QFrame* divider();

}  // namespace velvane::desktop
