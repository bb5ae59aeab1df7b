#pragma once

// The window system the window opens on, chosen before the application object loads one. The user's
// QT_QPA_PLATFORM always stands. Otherwise the window runs on X11 wherever an X display is named (DISPLAY;
// Xwayland under a Wayland desktop), since only there do its place and its missing taskbar button hold,
// and on Wayland where WAYLAND_DISPLAY alone is set. With neither, prints one line saying so and returns
// false.
bool ChooseWindowSystem(const char *program);

// Once the application object stands: on Wayland, says on standard error which of the window's rules the
// session cannot give.
void SayWhatTheWindowSystemCannotGive(const char *program);

// Held while the application object is made. When Qt's platform cannot open the display it was given
// (X11 or Wayland), or its Wayland plugin is not installed, prints one line naming the variable or the
// package and exits 1; Qt itself would abort with a core-dump exit and advice to reinstall. Qt's own
// connection is the test: no connection of ours goes before it. Qt's platform warnings meanwhile are held
// back, and passed on once the application object stands.
class DisplayFailureReport {
public:
    explicit DisplayFailureReport(const char *program);
    ~DisplayFailureReport();
    DisplayFailureReport(const DisplayFailureReport &) = delete;
    DisplayFailureReport &operator=(const DisplayFailureReport &) = delete;
};
