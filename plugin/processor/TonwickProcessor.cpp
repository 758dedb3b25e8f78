/*
 * Implements the plug-in processor. The audio thread passes each block through unchanged while it
 * raises per-channel peak slots, feeds a frame-major copy to the loudness meter and, only while
 * streamState is streaming, writes the input into captureBuffer through captureFifo. The pump
 * thread drains that FIFO with readInterleaved, and peaks are collected with readAndResetPeaks.
 * prepareToPlay and releaseResources resize the capture storage inside the gate's resize scope,
 * and readInterleaved copies only after tryEnterRead succeeds. Stream name and PIN are stored with
 * the parameter state as extra XML attributes.
 */
#include "TonwickProcessor.h"

#include "StreamController.h"
#include "StreamStarter.h"
#include "TonwickEditor.h"

#include <algorithm>
#include <cmath>

// Both buses default to stereo, and isBusesLayoutSupported decides which other layouts a host may
// pick. The parameter tree's root type, "TonwickState", is the tag that setStateInformation
// checks.
TonwickProcessor::TonwickProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "TonwickState", createParameterLayout())
{
    // Every peak slot starts at 0, the same value readAndResetPeaks leaves behind.
    for (auto& peak : channelPeaks)
        peak.store (0.0f);

    // Both helpers get a reference to the finished processor. The header declares them after what
    // their threads use, so they are destroyed first.
    streamController = std::make_unique<StreamController> (*this);
    streamStarter = std::make_unique<StreamStarter> (*this);
}

TonwickProcessor::~TonwickProcessor() = default;

const juce::String TonwickProcessor::getName() const { return "Tonwick"; }
double TonwickProcessor::getTailLengthSeconds() const { return 0.0; }
bool TonwickProcessor::acceptsMidi() const { return false; }
bool TonwickProcessor::producesMidi() const { return false; }
bool TonwickProcessor::hasEditor() const { return true; }
int TonwickProcessor::getNumPrograms() { return 1; }
int TonwickProcessor::getCurrentProgram() { return 0; }
void TonwickProcessor::setCurrentProgram (int) {}
const juce::String TonwickProcessor::getProgramName (int) { return "Default"; }
void TonwickProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* TonwickProcessor::createEditor()
{
    return new TonwickEditor (*this);
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout TonwickProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Codec defaults to index 5 of getCodecChoices, "Opus 256k". Bitrate is an integer from 32 to
    // 320, defaulting to 128.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "codec", 0 }, "Codec", getCodecChoices(), 5));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "bitrate", 0 }, "Bitrate (kbps)", 32, 320, 128));
    return layout;
}

const juce::StringArray& TonwickProcessor::getCodecChoices()
{
    // A function-local static gives one list, built on first use; the choice parameter stores
    // indices into it, so its order must not change.
    static const juce::StringArray choices { "PCM Lossless", "Opus 64k", "Opus 96k", "Opus 128k",
                                             "Opus 192k", "Opus 256k", "Opus 320k" };
    return choices;
}

bool TonwickProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto input = layout.getMainInputChannelSet();
    const auto output = layout.getMainOutputChannelSet();

    // Output must mirror the input unless it is disabled (0 channels): stereo in with no output
    // passes, mono in with stereo out is refused.
    if (output != input && output.size() > 0)
        return false;

    // The input then needs 1 to 12 channels, so 7.1 (8) passes and a disabled input (0) fails.
    return input.size() >= 1 && input.size() <= 12;
}

//==============================================================================
void TonwickProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // If the parameter tree yields no XML, destination is left untouched.
    if (auto xml = parameters.copyState().createXml())
    {
        xml->setAttribute ("streamName", streamName);
        xml->setAttribute ("streamPin", streamPin);
        copyXmlToBinary (*xml, destination);
    }
}

void TonwickProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // Non-XML data, or XML whose root tag is not the parameter tree's type, is ignored, and name,
    // PIN and parameters stay as they were.
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    // A missing attribute reads as an empty string, so state without these attributes clears the
    // name and PIN.
    streamName = xml->getStringAttribute ("streamName");
    streamPin = xml->getStringAttribute ("streamPin");
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

void TonwickProcessor::updateTrackProperties (const TrackProperties& properties)
{
    // JUCE 7 reports an unknown track name as the empty string.
    if (properties.name.isNotEmpty())
        trackName = properties.name;

    // The track name seeds streamName only while it is empty, so a restored or earlier name is
    // never overwritten.
    if (streamName.isEmpty() && trackName.isNotEmpty())
        streamName = trackName;
}

//==============================================================================
int TonwickProcessor::captureCapacityFor (double sampleRate)
{
    // Frames per channel for the capture ring: 48000 Hz gives 48000 * 80 * 4 / 1000 = 15360, and
    // 96000 Hz gives 30720.
    return static_cast<int> (sampleRate * 80.0 * 4.0 / 1000.0);
}

void TonwickProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int channels = getTotalNumInputChannels();
    const int capacity = captureCapacityFor (sampleRate);

    {
        // Channel count, storage and FIFO size change together inside the resize scope; per the
        // header, readInterleaved returns 0 meanwhile.
        const CaptureStorageGate::ScopedResize resize (captureGate);
        numInputChannels.store (channels);
        captureBuffer.setSize (channels, capacity, false, true);
        captureFifo.setTotalSize (capacity);
    }

    // Assignment puts the new meter in place before the old one is deleted. The layouts we
    // accept always fit the meter; anything else goes unmetered rather than throwing into the host.
    loudnessMeter = channels >= 1 && channels <= tonwick::LoudnessMeter::maxChannels
                        ? std::make_unique<tonwick::LoudnessMeter> (static_cast<int> (sampleRate), channels)
                        : nullptr;
    // Four times the largest block, in floats: 512 stereo samples give 512 * 2 * 4 = 4096. A
    // negative maximum counts as 0.
    interleaveBuffer.resize ((size_t) std::max (0, maximumExpectedSamplesPerBlock) * (size_t) channels * 4);

    setLatencySamples (0);
}

void TonwickProcessor::releaseResources()
{
    // Only the storage is dropped. The FIFO keeps its positions and processBlock still advances
    // them, which is why readInterleaved checks the buffer's size as well as its channel count.
    const CaptureStorageGate::ScopedResize resize (captureGate);
    captureBuffer.setSize (0, 0);
}

// Lock-free maximum. readAndResetPeaks may exchange the slot to 0 at any time, and a failed
// compare_exchange_weak reloads seen, so the loop retries. For example, slot 0.4 and peak 0.7: a
// reset in between makes the exchange fail, seen becomes 0, and the next try stores 0.7.
void TonwickProcessor::raisePeak (int slot, float peak) noexcept
{
    auto& current = channelPeaks[(size_t) slot];
    float seen = current.load();

    // A NaN compares false, so it never raises a slot.
    while (peak > seen && ! current.compare_exchange_weak (seen, peak))
    {
    }
}

void TonwickProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numChannels = audio.getNumChannels();
    const int numSamples = audio.getNumSamples();

    for (int ch = 0; ch < numChannels && ch < maxPeakSlots; ++ch)
    {
        const float* samples = audio.getReadPointer (ch);
        float peak = 0.0f;
        for (int i = 0; i < numSamples; ++i)
            peak = std::max (peak, std::abs (samples[i]));
        raisePeak (ch, peak);
    }

    if (loudnessMeter != nullptr)
    {
        // A block longer than the meter's buffer is neither metered nor captured.
        if (interleaveBuffer.size() < (size_t) numSamples * (size_t) numChannels)
            return;

        // The meter reads frames of the prepared width only.
        if (numChannels == loudnessMeter->getNumChannels())
        {
            // Sample i of channel ch goes to i * numChannels + ch, so in stereo, frame 3 of the
            // right channel lands at index 7.
            float* interleaved = interleaveBuffer.data();
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float* samples = audio.getReadPointer (ch);
                for (int i = 0; i < numSamples; ++i)
                    interleaved[(size_t) i * (size_t) numChannels + (size_t) ch] = samples[i];
            }
            loudnessMeter->process (interleaved, (size_t) numSamples);
        }
    }

    // Peaks are taken in every state; capture happens only while streaming.
    if (streamState.load() != static_cast<int> (StreamState::streaming))
        return;

    int start1, size1, start2, size2;
    // The FIFO may grant fewer than numSamples frames when the reader lags, and the rest of the
    // block is dropped. There are two regions when the write wraps past the ring's end.
    captureFifo.prepareToWrite (numSamples, start1, size1, start2, size2);

    // After releaseResources the buffer has no channels, so nothing is copied, but finishedWrite
    // still advances the FIFO.
    const int channelsToCopy = std::min (captureBuffer.getNumChannels(), numChannels);
    for (int ch = 0; ch < channelsToCopy; ++ch)
    {
        if (size1 > 0)
            captureBuffer.copyFrom (ch, start1, audio, ch, 0, size1);
        // The second region continues from source sample size1. In a 15360-frame ring, a 512-frame
        // write at 15000 copies 360 frames there and 152 frames to 0.
        if (size2 > 0)
            captureBuffer.copyFrom (ch, start2, audio, ch, size1, size2);
    }

    captureFifo.finishedWrite (size1 + size2);
}

// destination must hold maximumFrames times the reported channel count in floats. channelsPerFrame
// is written even when nothing is copied.
int TonwickProcessor::readInterleaved (float* destination, int maximumFrames, int* channelsPerFrame)
{
    if (! captureGate.tryEnterRead())
        return 0;

    const int channels = numInputChannels.load();
    if (channelsPerFrame != nullptr)
        *channelsPerFrame = channels;

    int copied = 0;
    // For example, 4000 frames ready with 1024 asked gives 1024.
    const int ready = std::min (maximumFrames, captureFifo.getNumReady());

    // Released storage holds no frames, whatever the FIFO positions still say.
    if (ready > 0 && captureBuffer.getNumChannels() == channels && captureBuffer.getNumSamples() > 0)
    {
        int start1, size1, start2, size2;
        captureFifo.prepareToRead (ready, start1, size1, start2, size2);

        // Copies one ring region into frames from firstFrame on, one channel column at a time,
        // with a stride of channels.
        const auto copyRegion = [&] (int start, int size, int firstFrame)
        {
            for (int ch = 0; ch < channels; ++ch)
            {
                const float* source = captureBuffer.getReadPointer (ch, start);
                float* out = destination + (size_t) firstFrame * (size_t) channels + (size_t) ch;
                for (int i = 0; i < size; ++i)
                    out[(size_t) i * (size_t) channels] = source[i];
            }
        };

        copyRegion (start1, size1, 0);
        copyRegion (start2, size2, size1);
        copied = size1 + size2;
        captureFifo.finishedRead (copied);
    }

    // Every path that entered the gate leaves it here, including the one that copied nothing.
    captureGate.leaveRead();
    return copied;
}

void TonwickProcessor::readAndResetPeaks (float* destination, int count)
{
    // exchange reads and zeroes in one step, so a peak raised in between is kept. Slots past 16
    // are never read, whatever count is.
    for (int i = 0; i < count && i < maxPeakSlots; ++i)
        destination[i] = channelPeaks[(size_t) i].exchange (0.0f);
}

//==============================================================================
void TonwickProcessor::setStreamError (int kind, const juce::String& text)
{
    // The kind is stored before the text. getStatusText reads the kind first, then takes the text
    // under the same lock.
    errorKind.exchange (kind);
    const juce::SpinLock::ScopedLockType lock (errorLock);
    lastError = text;
}

juce::String TonwickProcessor::getStatusText() const
{
    // Only startFailed consults the text. A kind outside the enum falls out of the switch and
    // returns empty.
    switch (static_cast<StreamErrorKind> (errorKind.load()))
    {
        case StreamErrorKind::none:
            return {};
        case StreamErrorKind::serverUnreachable:
            return "Server unreachable";
        case StreamErrorKind::startFailed:
        {
            const juce::SpinLock::ScopedLockType lock (errorLock);
            if (lastError.isEmpty())
                return "Start failed";
            // Encoder creation failures carry this prefix, as the encoder tests show, and get a
            // hint the user can act on.
            if (lastError.contains ("opus_encoder_create"))
                return "Codec error - try PCM or a different sample rate";
            return lastError;
        }
    }
    return {};
}

juce::String TonwickProcessor::getInputLayoutName() const
{
    const auto input = getBusesLayout().getMainInputChannelSet();

    if (input == juce::AudioChannelSet::mono())            return "Mono";
    if (input == juce::AudioChannelSet::stereo())          return "Stereo";
    if (input == juce::AudioChannelSet::create5point1())   return "5.1";
    if (input == juce::AudioChannelSet::create7point1())   return "7.1";
    if (input == juce::AudioChannelSet::createLCRS())      return "LCRS";
    // Any other layout shows its channel count, so a 12-channel input reads "12 ch".
    return juce::String (input.size()) + " ch";
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The JUCE wrapper calls this for each new instance.
    return new TonwickProcessor();
}
