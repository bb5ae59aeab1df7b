#pragma once

class QString;

namespace desktop {

// The simple message box: modal, centred on the screen, captioned with the application title, no icon, one
// acknowledgement button that is the default button. Returns when the box is closed. It is transient for the
// active (or else the shown main) window and has no minimise button; when it closes, that window is
// activated again with the focus on the control that had it.
void ShowMessage(const QString &text);

// The error box: as the simple message box, with the error icon.
void ShowErrorBox(const QString &text);

// The fatal-error box: captioned "Application Error", with the error icon; modal for the whole application.
void ShowFatalErrorBox(const QString &text);

} // namespace desktop
