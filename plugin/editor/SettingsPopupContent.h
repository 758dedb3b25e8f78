#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TonwickProcessor;

/** The gear's popup: the version, a link to the maker's web site, and a button that copies
    the diagnostic-information text for a support request. Shown in a call-out box without
    a parent, so it is drawn by JUCE's default look with the palette colours it sets. */
class SettingsPopupContent : public juce::Component
{
public:
    explicit SettingsPopupContent (TonwickProcessor& processor);
    ~SettingsPopupContent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void onCopyDiagnosticInfoClicked();

    TonwickProcessor& processorRef;
    juce::Label versionLabel;
    juce::TextButton visitSiteButton;
    juce::TextButton copyInfoButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPopupContent)
};
