#pragma once

#include "DiagnosticsPopupContent.h"
#include "FakePlatform.h"
#include "PopupTestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace tonwick::test
{

/** A popup in a call-out box without a parent, as the editor launches it. JUCE dismisses
    such a box when another process takes the keyboard focus, hence the display lock of the
    tests that show windows. */
template <typename Content>
class ShownPopup
{
public:
    explicit ShownPopup (juce::CallOutBox& shown) : box (&shown)
    {
        for (auto* child : shown.getChildren())
            if (auto* found = dynamic_cast<Content*> (child))
                content = found;
        EXPECT_NE (content, nullptr) << "the box holds another popup";
        EXPECT_TRUE (shown.isOnDesktop());
        EXPECT_EQ (shown.getParentComponent(), nullptr);
    }

    ~ShownPopup() { close(); }

    ShownPopup (const ShownPopup&) = delete;
    ShownPopup& operator= (const ShownPopup&) = delete;

    /** The call-out box on the desktop that holds a `Content`, once one does; null when none
        comes within the time. */
    static juce::CallOutBox* waitForBox (std::chrono::milliseconds timeout = std::chrono::milliseconds (5000))
    {
        juce::CallOutBox* found = nullptr;
        pumpMessagesUntil (
            [&found] {
                auto& desktop = juce::Desktop::getInstance();
                for (int i = 0; i < desktop.getNumComponents() && found == nullptr; ++i)
                    if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)))
                        for (auto* child : box->getChildren())
                            if (dynamic_cast<Content*> (child) != nullptr)
                                found = box;
                return found != nullptr;
            },
            timeout);
        return found;
    }

    /** Dismisses the box as a click outside it would, and waits until it has deleted itself
        and the popup. */
    void close()
    {
        if (box == nullptr)
            return;
        box->dismiss();
        EXPECT_TRUE (pumpMessagesUntil ([this] { return box == nullptr && content == nullptr; }));
    }

    /** Runs the message loop until `done` holds. Fails, saying so, when the box is dismissed
        first (after which `done` is not asked again: the widgets it reads are gone). */
    ::testing::AssertionResult waitWhileShown (const std::function<bool()>& done,
                                               std::chrono::milliseconds timeout = std::chrono::milliseconds (5000)) const
    {
        if (pumpMessagesUntil ([&] { return content == nullptr || done(); }, timeout) && content != nullptr)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << (content == nullptr ? "the box was dismissed first: did another window take the keyboard focus?"
                                      : "not within the time");
    }

    Content& operator*() const { return *content; }
    Content* operator->() const { return content.getComponent(); }

    /** A widget of the popup, by its member name; throws when the box has gone. */
    template <typename Widget>
    Widget& widget (const juce::String& id) const
    {
        if (content == nullptr)
            throw std::logic_error ("the popup has been closed");
        return findWidget<Widget> (*content, id);
    }

    /** A left click on the middle of `target`, delivered through the box's window. */
    void click (juce::Component& target) const { clickThrough (*box, target, target.getLocalBounds().getCentre()); }

    /** The box as drawn on screen, arrow and all, with the mouse in a corner so no button is
        highlighted; saved as <name>.png in the build folder's snapshots/. */
    juce::Image snapshot (const juce::String& name) const
    {
        box->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 1.0f, 1.0f }, {},
                                          juce::MouseInputSource::defaultPressure,
                                          juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        pumpMessagesFor (std::chrono::milliseconds (50));
        const auto image = box->createComponentSnapshot (box->getLocalBounds(), true, 1.0f);
        saveSnapshot (image, name);
        return image;
    }

    /** Where the popup, or one of its widgets, sits in the box's snapshot. */
    juce::Rectangle<int> contentArea() const { return box->getLocalArea (content, content->getLocalBounds()); }
    juce::Rectangle<int> areaOf (juce::Component& widget) const { return box->getLocalArea (&widget, widget.getLocalBounds()); }

    /** Whether the box points at `screenArea`: JUCE puts the box beside its target, touching
        it, and centres it on the target along that side. */
    bool pointsAt (juce::Rectangle<int> screenArea) const
    {
        const auto boxArea = box->getScreenBounds();
        const auto centre = boxArea.getCentre();
        const auto centredOnIt = (centre.x >= screenArea.getX() && centre.x < screenArea.getRight())
                                 || (centre.y >= screenArea.getY() && centre.y < screenArea.getBottom());
        return boxArea.expanded (2).intersects (screenArea) && centredOnIt;
    }

private:
    juce::Component::SafePointer<juce::CallOutBox> box;
    juce::Component::SafePointer<Content> content;
};

/** Launches `popup` as the editor does: in a call-out box with no parent. */
template <typename Content>
juce::CallOutBox& launch (std::unique_ptr<Content> popup)
{
    return juce::CallOutBox::launchAsynchronously (std::move (popup), { 300, 200, 20, 20 }, nullptr);
}

/** Waits until the diagnostics popup's run has filled it in. */
inline ::testing::AssertionResult waitForDiagnosticsRun (const ShownPopup<DiagnosticsPopupContent>& popup)
{
    auto& runAgain = popup.widget<juce::TextButton> ("runAgainButton");
    auto& title = popup.widget<juce::Label> ("titleLabel");
    return popup.waitWhileShown ([&] { return runAgain.isEnabled() && title.getText().isNotEmpty(); },
                                 std::chrono::milliseconds (15000));
}

/** Every test that shows a popup: no real shell, and an adapter list with no private address,
    so no test connection goes anywhere but loopback. */
class PopupsOnScreen : public ::testing::Test
{
protected:
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    platform::ScopedShellLauncher installedShell { shell };
    platform::ScopedAdapterWalk adapters { fixedAdapters (std::vector {
        adapter ("lo", true, { "127.0.0.1" }), adapter ("tun0", true, { "100.64.0.7" }) }) };
};

} // namespace tonwick::test
