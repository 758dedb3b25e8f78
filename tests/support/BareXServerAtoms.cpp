#include "BareXServerAtoms.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tonwick::test
{

namespace
{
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
    // Before anything else: should the atoms below not be made, JUCE's requests with atom 0
    // must still not end the process.
    XSetErrorHandler (reportAndIgnore);

    if (std::getenv ("DISPLAY") == nullptr)
        return;

    // A display that many test processes share can refuse a connection for a moment while
    // it is busy; a few tries, 100 ms apart, ride that out.
    for (int attempt = 0; attempt < 50 && connection->display == nullptr; ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        connection->display = XOpenDisplay (nullptr);
    }
    if (connection->display == nullptr)
    {
        std::fprintf (stderr, "BareXServerAtoms: cannot open display %s\n", std::getenv ("DISPLAY"));
        return;
    }

    const char* names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                            "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" };
    for (const char* name : names)
        XInternAtom (connection->display, name, False);
    XSync (connection->display, False);
}

BareXServerAtoms::~BareXServerAtoms()
{
    if (connection->display != nullptr)
        XCloseDisplay (connection->display);
}

} // namespace tonwick::test
