#pragma once

class QWindow;

namespace desktop {

// Sends the X server the questions HideFromTaskbar needs answered (its atoms), without waiting: called
// once the application object stands, the answers are there by the time a window first shows.
void PrepareTaskbarHints();

// Asks the window manager to give the window no taskbar button. Call it while the window is not yet
// mapped: Qt keeps the states already there when it maps the window, but a window manager may drop them
// on a mapped one. Does nothing where there is no X11 connection (the offscreen platform).
void HideFromTaskbar(QWindow &window);

} // namespace desktop
