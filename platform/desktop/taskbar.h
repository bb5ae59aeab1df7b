#pragma once

class QWindow;

namespace desktop {

// Asks the window manager to give the window no taskbar button. Call it while the window is not yet
// mapped: Qt keeps the states already there when it maps the window, but a window manager may drop them
// on a mapped one. Does nothing where there is no X11 connection (the offscreen platform).
void HideFromTaskbar(QWindow &window);

} // namespace desktop
