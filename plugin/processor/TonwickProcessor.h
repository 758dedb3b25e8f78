#pragma once

#include "CaptureStorageGate.h"
#include "dsp/LoudnessMeter.h"
#include "StreamStatus.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class StreamController;
class StreamStarter;

/** The plug-in's processor: passes audio through untouched, keeps per-channel peaks
    for the editor, meters loudness and, while streaming, copies the input into a
    lock-free capture FIFO that the streaming engine drains. */
class TonwickProcessor : public juce::AudioProcessor
{
public:
    static constexpr int maxPeakSlots = 16;

    TonwickProcessor();
    ~TonwickProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static const juce::StringArray& getCodecChoices();

    /** Capture FIFO reader (the pump thread only). Copies up to maximumFrames frames,
        frame-major, and returns how many. When channelsPerFrame is given it receives the
        number of samples per copied frame, which follows the layout of the last
        prepareToPlay. Returns 0 while the host is re-preparing or has released the
        processor. */
    int readInterleaved (float* destination, int maximumFrames, int* channelsPerFrame = nullptr);

    /** Writes min(count, 16) peaks and resets each slot it read (an atomic exchange). */
    void readAndResetPeaks (float* destination, int count);

    /** Stores the kind, then the text; never touches streamState. */
    void setStreamError (int kind, const juce::String& text);
    juce::String getStatusText() const;
    juce::String getInputLayoutName() const;

    juce::AudioProcessorValueTreeState parameters;

    juce::AbstractFifo captureFifo { 4096 };
    juce::AudioBuffer<float> captureBuffer;
    CaptureStorageGate captureGate;
    std::array<std::atomic<float>, maxPeakSlots> channelPeaks;

    // Stream status: written by the streaming engine, read by the editor and the audio thread.
    std::atomic<int> streamState { static_cast<int> (StreamState::stopped) };
    std::atomic<int> errorKind { static_cast<int> (StreamErrorKind::none) };
    mutable juce::SpinLock errorLock;
    juce::String lastError;
    std::atomic<int> totalListeners { 0 };
    std::atomic<bool> lanDiscoveryUnavailable { false };

    /** Samples per captured frame, set by prepareToPlay; atomic because the pump reads it. */
    std::atomic<int> numInputChannels { 2 };

    // Declared after everything its threads and callbacks use, so it goes first and joins them.
    std::unique_ptr<StreamController> streamController;

    /** Loudness and true-peak meter fed by every block; made anew by each prepareToPlay. */
    std::unique_ptr<tonwick::LoudnessMeter> loudnessMeter;
    /** Frame-major copy of each block for the meter: 4 x the prepared block size. */
    std::vector<float> interleaveBuffer;

    juce::String streamName;
    juce::String streamPin;
    juce::String trackName;

    /** Runs the editors' starts one at a time. Declared last, so it goes first: its destructor
        waits for a start under way while everything that start uses still exists. */
    std::unique_ptr<StreamStarter> streamStarter;

private:
    static int captureCapacityFor (double sampleRate);
    void raisePeak (int slot, float peak) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonwickProcessor)
};
