#pragma once

#include "ProcessorTestSupport.h"
#include "TonwickEditor.h"
#include "TonwickProcessor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace juce
{
// One step of JUCE's own message loop (the plug-in is built without modal loops, so without
// MessageManager::runDispatchLoopUntil).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tonwick::test
{

/** Runs the message loop until `done` holds or the time-out has passed; true when it holds. */
inline bool pumpMessagesUntil (const std::function<bool()>& done,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds (10000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (! done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

inline void pumpMessagesFor (std::chrono::milliseconds duration)
{
    pumpMessagesUntil ([] { return false; }, duration);
}

/** A left click at `position` in `target`'s coordinates, delivered through `window`'s peer as
    the mouse delivers it: move, press, release. */
inline void clickThrough (juce::Component& window, juce::Component& target, juce::Point<int> position)
{
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = window.getLocalPoint (&target, position).toFloat();
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    auto time = juce::Time::currentTimeMillis();
    for (const auto& buttons : { juce::ModifierKeys(), left, juce::ModifierKeys() })
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                ++time);
}

/** An editor as a host shows it: made by the processor's createEditor, on the desktop. */
class ShownEditor
{
public:
    explicit ShownEditor (TonwickProcessor& processor)
        : editor (dynamic_cast<TonwickEditor*> (processor.createEditor()))
    {
        EXPECT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    TonwickEditor& operator*() const { return *editor; }
    TonwickEditor* operator->() const { return editor.get(); }
    TonwickEditor* get() const { return editor.get(); }
    void close() { editor.reset(); }

    /** The editor's child whose component ID is `id` (the widget's member name). */
    template <typename Widget>
    Widget& widget (const juce::String& id) const
    {
        auto* found = dynamic_cast<Widget*> (editor->findChildWithID (id));
        if (found == nullptr)
            throw std::logic_error (("no widget " + id).toStdString());
        return *found;
    }

    juce::String statusText() const { return widget<juce::Label> ("statusLabel").getText(); }
    juce::Colour statusColour() const { return widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId); }
    juce::TextButton& startButton() const { return widget<juce::TextButton> ("startButton"); }

    /** A left click at `position` in `target`'s coordinates, delivered through the window. */
    void click (juce::Component& target, juce::Point<int> position) const { clickThrough (*editor, target, position); }

    void click (juce::Component& target) const { click (target, target.getLocalBounds().getCentre()); }
    void clickEditorAt (int x, int y) const { click (*editor, { x, y }); }

    /** Moves the mouse to a corner of the editor, so no widget is drawn highlighted. */
    void moveMouseAway() const
    {
        editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 1.0f, 1.0f }, {},
                                             juce::MouseInputSource::defaultPressure,
                                             juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    /** One key press into a text field, as the keyboard delivers a printable key. */
    static void type (juce::TextEditor& field, juce::juce_wchar character)
    {
        field.keyPressed (juce::KeyPress ((int) character, juce::ModifierKeys(), character));
    }

    juce::Image snapshot() const { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

private:
    std::unique_ptr<TonwickEditor> editor;
};

/** Saves a snapshot as <name>.png in the build folder's snapshots/, for review. */
inline void saveSnapshot (const juce::Image& image, const juce::String& name)
{
    const juce::File folder (TONWICK_SNAPSHOT_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
}

/** The per-user settings file of the editor, in the test's own home folder. */
inline juce::File settingsFile()
{
    return juce::File ("~/Tonwick/Tonwick.xml");
}

/** The values saved in the settings file, by key; empty when there is no file. */
inline std::map<juce::String, juce::String> savedSettings()
{
    std::map<juce::String, juce::String> values;
    if (auto xml = juce::XmlDocument::parse (settingsFile()))
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            values[value->getStringAttribute ("name")] = value->getStringAttribute ("val");
    return values;
}

/** Writes boolean values into the settings file, as an earlier editor would have. */
inline void writeSettings (std::initializer_list<std::pair<const char*, bool>> values)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tonwick";
    options.folderName = "Tonwick";
    options.filenameSuffix = ".xml";
    juce::PropertiesFile file (options);
    for (const auto& [key, value] : values)
        file.setValue (key, value);
    file.saveIfNeeded();
}

inline void setState (TonwickProcessor& processor, StreamState state)
{
    processor.streamState.exchange ((int) state);
}

inline int codecIndex (TonwickProcessor& processor)
{
    return dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("codec"))->getIndex();
}

/** Points the plug-in's relay endpoint (TONWICK_RELAY_URL) elsewhere, or clears it, for a scope. */
class ScopedRelayUrl
{
public:
    explicit ScopedRelayUrl (const juce::String& url)
        : previous (juce::SystemStats::getEnvironmentVariable ("TONWICK_RELAY_URL", {}))
    {
        set (url);
    }

    ~ScopedRelayUrl() { set (previous); }

private:
    static void set (const juce::String& url)
    {
        if (url.isNotEmpty())
            setenv ("TONWICK_RELAY_URL", url.toRawUTF8(), 1);
        else
            unsetenv ("TONWICK_RELAY_URL");
    }

    juce::String previous;
};

/** A prepared plug-in (48 kHz, stereo) without a settings file from an earlier test, and its
    editor on the desktop with the timer stopped, so that the test drives the ticks. */
template <typename Base = ::testing::Test>
class EditorOnScreen : public Base
{
protected:
    void SetUp() override
    {
        Base::SetUp();
        settingsFile().deleteFile();
        processor = makePreparedProcessor (48000.0, 2);
        editor = std::make_unique<ShownEditor> (*processor);
        (*editor)->stopTimer();
    }

    std::unique_ptr<TonwickProcessor> processor;
    std::unique_ptr<ShownEditor> editor;
};

/** Colours equal within `tolerance` per channel, alpha included. */
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 0)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

} // namespace tonwick::test
