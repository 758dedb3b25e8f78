#pragma once

#include "DiagnosticsRun.h"
#include "DiagnosticsWorker.h"

#include <juce_gui_basics/juce_gui_basics.h>

class TonwickProcessor;

/** The network diagnostics popup: tests the stream's own LAN server while streaming, or
    makes the pre-flight checks otherwise, and tells the user what keeps listeners out.
    Shown in a call-out box without a parent, so it is drawn by JUCE's default look with
    the palette colours it sets.

    The checks run on a thread of their own and fill the popup when they finish; until
    then it shows what it showed before (nothing, on the first run) and "Run Again" is
    disabled. Closing the popup cancels a run that is under way. When no thread can be
    made, the popup says that the checks could not run, and "Run Again" tries anew. */
class DiagnosticsPopupContent : public juce::Component
{
public:
    /** `makeThread` makes the runs' threads (empty: plain std::thread). */
    explicit DiagnosticsPopupContent (TonwickProcessor& processor, DiagnosticsWorker::ThreadFactory makeThread = {});
    ~DiagnosticsPopupContent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Starts a run: a full run while the stream is streaming, else a pre-flight run. */
    void runDiagnostics();

private:
    void showOutcome (const DiagnosticsOutcome& outcome);

    TonwickProcessor& processorRef;
    juce::Label titleLabel;
    juce::Label resultsLabel;
    juce::TextButton firewallButton;
    juce::TextButton moreHelpButton;
    juce::TextButton runAgainButton;
    bool showFirewallButton = false;

    // Last, so that a run under way is cancelled and joined before the widgets go.
    DiagnosticsWorker worker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DiagnosticsPopupContent)
};
