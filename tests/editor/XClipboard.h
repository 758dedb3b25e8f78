#pragma once

#include <juce_core/juce_core.h>

#include <chrono>

namespace tonwick::test
{

/** The text that the owner of the CLIPBOARD selection hands to another X client that asks
    for it as any application does (as UTF8_STRING). The message loop runs meanwhile, so this
    process can answer; empty when nobody answers within the time-out. */
juce::String clipboardTextForAnotherClient (std::chrono::milliseconds timeout = std::chrono::milliseconds (5000));

} // namespace tonwick::test
