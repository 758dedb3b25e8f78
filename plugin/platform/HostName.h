#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The short name under which users know the host, as the network diagnostics name it
    ("Pro Tools", "REAPER", ...); JUCE's own description for hosts without one, which is
    "Unknown" for a host that JUCE cannot identify. */
juce::String shortHostName (const juce::PluginHostType& host);
