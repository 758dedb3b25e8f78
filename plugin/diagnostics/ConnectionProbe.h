#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** How long the diagnostics wait for a test connection to open. */
constexpr int diagnosticsConnectionTimeoutMs = 2000;

/** Opens a WebSocket to `url` and reports whether it opened within `timeoutMs`; an error, a
    close or a malformed URL count as not. Sends nothing, so a LAN server never counts it as a
    listener. The socket is closed and none of its callbacks runs once this returns. When
    `cancelled` becomes true the wait ends early with false. */
bool testWebSocketConnection (const juce::String& url, int timeoutMs, const std::atomic<bool>* cancelled = nullptr);
