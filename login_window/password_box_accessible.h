#pragma once

class QLineEdit;

namespace login_window {

// Qt's line edit puts its real text into every accessibility text event (insert, remove, update), whatever
// its echo mode, and counts its real characters while it reports no text; the events reach any program on
// the accessibility bus. This gives the box an interface of its own whose text is the masking characters
// it shows, and rewrites the box's text events to carry masking characters too, before they leave the
// process. The box keeps its accessible name.
void MaskPasswordBoxForAssistiveTechnology(QLineEdit &box);

} // namespace login_window
