#pragma once

#include <memory>

namespace tonwick::test
{

/** A bare X server (Xvfb) has no window manager, so the atoms a window manager would
    create do not exist yet, and JUCE, which only looks them up, then makes requests with
    atom 0 that the server refuses. Holding one of these creates those atoms first and keeps
    them alive (a server forgets its atoms when its last client leaves). Create it before
    JUCE's GUI starts; without a display it does nothing.

    It also installs an X error handler that reports and ignores errors, as a DAW does for
    its plug-ins: outside a standalone app JUCE installs none, and Xlib's default handler
    ends the process, for instance when another program's window vanishes while JUCE
    inspects the window tree. */
class BareXServerAtoms
{
public:
    BareXServerAtoms();
    ~BareXServerAtoms();

    BareXServerAtoms (const BareXServerAtoms&) = delete;
    BareXServerAtoms& operator= (const BareXServerAtoms&) = delete;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};

} // namespace tonwick::test
