#pragma once

class QComboBox;

namespace login_window {

// Qt on Linux names a combo box by its text and expects a label to relate it to; a window without labels
// then leaves the name box nameless. This gives it the name it was given (accessibleName), with its text
// as the value, and its list of names as a child, through an interface of our own registered in Qt's place.
void GiveNameBoxItsOwnName(QComboBox &box);

} // namespace login_window
