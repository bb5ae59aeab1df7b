#include "desktop/taskbar.h"

#include <QGuiApplication>
#include <QVariant>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace desktop {

namespace {

xcb_connection_t *Connection() {
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

struct Atoms {
    xcb_atom_t state = XCB_ATOM_NONE;
    xcb_atom_t skipTaskbar = XCB_ATOM_NONE;
};

// Both questions go out before either answer is awaited: one round trip at most, none when asked early.
class AtomRequests {
public:
    explicit AtomRequests(xcb_connection_t *connection)
        : connection_(connection), state_(Ask("_NET_WM_STATE")),
          skipTaskbar_(Ask("_NET_WM_STATE_SKIP_TASKBAR")) {}

    Atoms Answers() {
        Atoms atoms;
        atoms.state = Answer(state_);
        atoms.skipTaskbar = Answer(skipTaskbar_);
        return atoms;
    }

private:
    xcb_intern_atom_cookie_t Ask(const char *name) {
        return xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
    }
    xcb_atom_t Answer(xcb_intern_atom_cookie_t cookie) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
        if (!reply)
            return XCB_ATOM_NONE;
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }

    xcb_connection_t *connection_;
    xcb_intern_atom_cookie_t state_;
    xcb_intern_atom_cookie_t skipTaskbar_;
};

// One connection a program: the atoms are asked for once.
AtomRequests &Requests(xcb_connection_t *connection) {
    static AtomRequests requests(connection);
    return requests;
}

const Atoms &TaskbarAtoms(xcb_connection_t *connection) {
    static const Atoms atoms = Requests(connection).Answers();
    return atoms;
}

bool HasAtom(xcb_connection_t *connection, xcb_window_t id, xcb_atom_t property, xcb_atom_t atom) {
    const auto cookie = xcb_get_property(connection, 0, id, property, XCB_ATOM_ATOM, 0, 1024);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return false;
    bool present = false;
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count && !present; ++i)
            present = atoms[i] == atom;
    }
    std::free(reply);
    return present;
}

// The native window this was last done for.
constexpr char kMarkedWindow[] = "userlogin.skipTaskbarWindow";

} // namespace

void PrepareTaskbarHints() {
    if (xcb_connection_t *connection = Connection()) {
        Requests(connection);
        xcb_flush(connection);
    }
}

void HideFromTaskbar(QWindow &window) {
    xcb_connection_t *connection = Connection();
    if (!connection)
        return;
    const Atoms &atoms = TaskbarAtoms(connection);
    if (atoms.state == XCB_ATOM_NONE || atoms.skipTaskbar == XCB_ATOM_NONE)
        return;

    const auto id = static_cast<xcb_window_t>(window.winId());
    // A native window shown for the first time holds no state of ours yet. Shown again, it may still hold
    // it, or not: a window manager drops the states of a window it withdraws.
    const bool shownBefore = window.property(kMarkedWindow).toUInt() == id;
    if (shownBefore && HasAtom(connection, id, atoms.state, atoms.skipTaskbar))
        return;
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, atoms.state, XCB_ATOM_ATOM, 32, 1,
                        &atoms.skipTaskbar);
    xcb_flush(connection);
    window.setProperty(kMarkedWindow, uint(id));
}

} // namespace desktop
