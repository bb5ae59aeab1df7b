/*
 * Sets the X11 window properties through which GTK and KDE desktops find a program's desktop
 * entry. The atom names are sent to the X server once, early and without waiting, and the replies
 * are collected the first time a window is named. Both the requests and the replies sit in
 * function-local statics, so they belong to the first connection passed in. The last atom in the
 * list is the type of the properties: if it cannot be resolved, no property is set.
 */
#include "desktop/application_id.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace desktop {

namespace {

// Null when Qt runs on a platform other than X11, such as Wayland, or when there is no application
// object yet.
xcb_connection_t *Connection() {
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The order matters: every entry but the last names a property, and the last is the type given to
// each of them.
constexpr const char *kProperties[] = {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE", "UTF8_STRING"};
constexpr int kCount = int(std::size(kProperties));

struct Atoms {
    xcb_atom_t atom[kCount] = {};
};

// Asked once a program, all before any answer is awaited.
xcb_intern_atom_cookie_t *Requests(xcb_connection_t *connection) {
    // Filled once per process; a later call with another connection returns these same cookies.
    static xcb_intern_atom_cookie_t cookies[kCount];
    static const bool asked = [connection] {
        for (int i = 0; i < kCount; ++i)
            cookies[i] =
                xcb_intern_atom(connection, 0, uint16_t(std::strlen(kProperties[i])), kProperties[i]);
        return true;
    }();
    (void)asked;
    return cookies;
}

const Atoms &Answers(xcb_connection_t *connection) {
    static const Atoms atoms = [connection] {
        Atoms answers;
        xcb_intern_atom_cookie_t *cookies = Requests(connection);
        for (int i = 0; i < kCount; ++i)
            if (xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookies[i], nullptr)) {
                answers.atom[i] = reply->atom;
                std::free(reply);
            }
        return answers;
    }();
    return atoms;
}

} // namespace

void PrepareApplicationId() {
    if (xcb_connection_t *connection = Connection();
        connection && !QGuiApplication::desktopFileName().isEmpty()) {
        Requests(connection);
        // Flushed so the requests leave now and the replies arrive while Qt goes on starting up;
        // they are sent under the same condition for which `NameApplication` asks for the replies.
        xcb_flush(connection);
    }
}

void NameApplication(QWindow &window) {
    xcb_connection_t *connection = Connection();
    const QByteArray id = QGuiApplication::desktopFileName().toUtf8();
    if (!connection || id.isEmpty())
        return;
    const Atoms &atoms = Answers(connection);
    const xcb_atom_t utf8 = atoms.atom[kCount - 1];
    if (utf8 == XCB_ATOM_NONE)
        return;
    const auto native = static_cast<xcb_window_t>(window.winId());
    // Format 8 means the length counts bytes, so the id is stored without a terminating NUL.
    for (int i = 0; i < kCount - 1; ++i)
        if (atoms.atom[i] != XCB_ATOM_NONE)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, native, atoms.atom[i], utf8, 8,
                                uint32_t(id.size()), id.constData());
    xcb_flush(connection);
}

} // namespace desktop
