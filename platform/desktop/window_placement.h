#pragma once

class QRect;
class QWidget;

namespace desktop {

// Under a reparenting window manager the frame's size is known only once the window is mapped, so both
// helpers finish their work at the window's first expose. Without a window manager there is no frame.

// Places the frame of a top-level window at outer.topLeft() with outer.size() as its outer size. Call it
// before the window is first shown. The place is in the screen's own pixels; the size, like the controls,
// scales with the screen's scale factor.
void SetOuterGeometry(QWidget &window, const QRect &outer);

// Centres the frame of a top-level window on its screen. Call it before the window is first shown.
void CentreOnScreen(QWidget &window);

} // namespace desktop
