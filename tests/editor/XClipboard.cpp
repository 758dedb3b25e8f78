/*
 * Asks the X server, as a second client with its own display connection and a one-pixel window, to
 * convert the CLIPBOARD selection to UTF8_STRING into a private property of that window. It then
 * runs this process's messages until a SelectionNotify arrives or the time-out passes, and reads
 * the property back as UTF-8. Once the display opens, the window and connection are closed on both
 * return paths.
 */
#include "XClipboard.h"

#include "EditorTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tonwick::test
{

juce::String clipboardTextForAnotherClient (std::chrono::milliseconds timeout)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    const Window window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom (display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom (display, "UTF8_STRING", False);
    const Atom property = XInternAtom (display, "TONWICK_TEST_CLIPBOARD", False);
    // The selection owner writes the converted text into `property` on `window` and then sends
    // SelectionNotify to that window, which the loop below waits for.
    XConvertSelection (display, clipboard, utf8, property, window, CurrentTime);
    XFlush (display);

    juce::String text;
    pumpMessagesUntil ([&]
    {
        XEvent event;
        if (! XCheckTypedWindowEvent (display, window, SelectionNotify, &event))
            return false;

        // A property of None means the owner refused or could not convert: text stays empty, but
        // returning true still ends the wait.
        if (event.xselection.property != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, bytesLeft = 0;
            unsigned char* data = nullptr;
            // The length is counted in 32-bit units, so up to 256 KiB is read; False leaves the
            // property in place, and the window's destruction discards it.
            XGetWindowProperty (display, window, property, 0, 65536, False, AnyPropertyType, &type, &format, &items,
                                &bytesLeft, &data);
            if (data != nullptr)
            {
                text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) items);
                XFree (data);
            }
        }
        return true;
    }, timeout);

    XDestroyWindow (display, window);
    XCloseDisplay (display);
    return text;
}

} // namespace tonwick::test
