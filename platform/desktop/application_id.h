#pragma once

class QWindow;

namespace desktop {

// Sends the X server the questions NameApplication needs answered (its atoms), without waiting.
void PrepareApplicationId();

// Gives the window the application's id (QGuiApplication::desktopFileName()) as GTK and KDE desktops look
// it up on X11 (_GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE), to find the desktop entry's name and
// icon; Qt 6.4 gives it only on Wayland, as the app_id. Call it before the window is mapped. Does nothing
// without an id or an X11 connection.
void NameApplication(QWindow &window);

} // namespace desktop
