#pragma once

class QString;

// The simple message box: modal, centred on the screen, captioned with the application title, no icon, one
// acknowledgement button that is the default button. Returns when the box is closed.
void ShowMessage(const QString &text);

// The error box: as the simple message box, with the error icon.
void ShowErrorBox(const QString &text);

// The fatal-error box: captioned "Application Error", with the error icon; modal for the whole application.
void ShowFatalErrorBox(const QString &text);
