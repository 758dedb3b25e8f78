#pragma once

#include <memory>

namespace tonwick::host
{

/** Clicks at a place on the screen through the X server's XTest extension, as a user's mouse
    does: whatever window is there receives the press and release, whichever copy of JUCE
    drives it. */
class ScreenClicker
{
public:
    ScreenClicker();
    ~ScreenClicker();

    ScreenClicker (const ScreenClicker&) = delete;
    ScreenClicker& operator= (const ScreenClicker&) = delete;

    /** False without a display or without the XTest extension. */
    bool isAvailable() const;

    /** Moves the pointer to (x, y) in screen pixels and clicks the left button there. */
    void click (int x, int y);

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};

} // namespace tonwick::host
