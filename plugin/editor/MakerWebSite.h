#pragma once

#include <juce_core/juce_core.h>

/** The maker's web site: its home page, reached over https. */
inline juce::URL makerWebSite()
{
    return juce::URL (JucePlugin_ManufacturerWebsite);
}

/** The maker's page on letting listeners through a firewall. */
inline juce::URL firewallHelpPage()
{
    return makerWebSite().getChildURL ("help/firewall");
}
