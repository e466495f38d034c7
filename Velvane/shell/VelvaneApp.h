#pragma once
// The application: install lease, the one session, the main window, the side windows and quitting.
namespace velvane::desktop {

// Runs the application mode; the exit status.
int startApplication(int argc, char** argv);

}  // namespace velvane::desktop
