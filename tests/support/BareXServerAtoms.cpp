/*
 * Opens its own Xlib connection, installs a process-wide error handler and interns a fixed list of
 * atoms with only_if_exists set to False, so the server creates any atom that is missing. The
 * connection stays open until destruction, which keeps the atoms alive.
 */
#include "BareXServerAtoms.h"

#include <X11/Xlib.h>

#include <cstdio>

namespace tonwick::test
{

namespace
{
// Returning 0 lets Xlib carry on after the error instead of ending the process.
int reportAndIgnore (Display* display, XErrorEvent* error)
{
    char text[256] = {};
    XGetErrorText (display, error->error_code, text, sizeof (text));
    std::fprintf (stderr, "X error ignored: %s (request %d)\n", text, (int) error->request_code);
    return 0;
}
} // namespace

struct BareXServerAtoms::Connection
{
    Display* display = nullptr;
};

BareXServerAtoms::BareXServerAtoms() : connection (std::make_unique<Connection>())
{
    connection->display = XOpenDisplay (nullptr);
    if (connection->display == nullptr)
        return;

    XSetErrorHandler (reportAndIgnore);

    const char* names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                            "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" };
    for (const char* name : names)
        XInternAtom (connection->display, name, False);
    // Waits until the server has handled every request sent so far.
    XSync (connection->display, False);
}

BareXServerAtoms::~BareXServerAtoms()
{
    // A null display means the constructor gave up early, so there is nothing to close.
    if (connection->display != nullptr)
        XCloseDisplay (connection->display);
}

} // namespace tonwick::test
