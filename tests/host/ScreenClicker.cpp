/*
 * Sends real mouse clicks to an X11 display through the XTest extension, for example onto a
 * plug-in editor window. The constructor opens the default display and checks for XTest, and click
 * does nothing unless both are present; Connection keeps the Xlib types inside this file.
 */
#include "ScreenClicker.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace tonwick::host
{

struct ScreenClicker::Connection
{
    Display* display = nullptr;
    bool hasXTest = false;
};

ScreenClicker::ScreenClicker() : connection (std::make_unique<Connection>())
{
    // Passing null opens the display that the DISPLAY environment variable names.
    connection->display = XOpenDisplay (nullptr);
    if (connection->display == nullptr)
        return;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Only the availability answer is used; the event base, error base and version numbers are
    // thrown away.
    connection->hasXTest = XTestQueryExtension (connection->display, &eventBase, &errorBase, &major, &minor) == True;
}

ScreenClicker::~ScreenClicker()
{
    if (connection->display != nullptr)
        XCloseDisplay (connection->display);
}

bool ScreenClicker::isAvailable() const
{
    return connection->display != nullptr && connection->hasXTest;
}

void ScreenClicker::click (int x, int y)
{
    if (! isAvailable())
        return;

    auto* display = connection->display;
    // Moves to absolute coordinates on the default screen.
    XTestFakeMotionEvent (display, DefaultScreen (display), x, y, CurrentTime);
    // XSync flushes and waits until the server has handled the event, so the sleep that follows
    // starts after the pointer has really moved.
    XSync (display, False);
    // A pointer that arrives and presses at once can beat the window's enter handling.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    // Button 1 is pressed, then released 50 ms later, each step synced the same way.
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XSync (display, False);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XSync (display, False);
}

} // namespace tonwick::host
