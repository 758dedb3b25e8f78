/*
 * Maps JUCE's host type to the name users know the DAW by, falling back to JUCE's own host
 * description.
 */
#include "HostName.h"

juce::String shortHostName (const juce::PluginHostType& host)
{
    using Type = juce::PluginHostType;
    const auto type = host.type;
    // Each range check treats every enumerator from a product's first named version up to its
    // Generic value as that product; for example, any Cubase version from 4 to Generic gives
    // "Cubase".
    const auto isWithin = [type] (Type::HostType first, Type::HostType last) { return type >= first && type <= last; };

    if (isWithin (Type::AbletonLive6, Type::AbletonLiveGeneric))
        return "Ableton Live";
    if (isWithin (Type::SteinbergCubase4, Type::SteinbergCubaseGeneric))
        return "Cubase";
    if (isWithin (Type::SteinbergNuendo3, Type::SteinbergNuendoGeneric))
        return "Nuendo";

    switch (type)
    {
        case Type::AppleGarageBand:  return "GarageBand";
        case Type::AppleLogic:       return "Logic Pro";
        case Type::AppleMainStage:   return "MainStage";
        case Type::AvidProTools:     return "Pro Tools";
        case Type::BitwigStudio:     return "Bitwig Studio";
        case Type::DaVinciResolve:   return "DaVinci Resolve";
        case Type::DigitalPerformer: return "Digital Performer";
        case Type::FruityLoops:      return "FL Studio";
        case Type::Reaper:           return "REAPER";
        case Type::StudioOne:        return "Studio One";
        // Hosts not named above get JUCE's description, including those JUCE cannot identify.
        default:                     return host.getHostDescription();
    }
}
