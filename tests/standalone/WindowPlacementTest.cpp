#include "standalone/WindowPlacement.h"

#include "TestKit.h"

#include <gtest/gtest.h>

namespace
{
juce::Rectangle<int> framedBounds (juce::Component& window)
{
    return window.getPeer()->getFrameSize().addedTo (window.getScreenBounds());
}
} // namespace

// A window centred while it was taller than the screen has its title bar above it; once shorter,
// it is moved back inside the work area, title bar and all, and a window inside stays put.
TEST (WindowPlacement, AWindowComesBackInsideTheScreenWithItsTitleBar)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr || std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display: run under xvfb-run -a";

    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    juce::DocumentWindow window ("Placement", juce::Colours::grey, juce::DocumentWindow::allButtons);
    window.setUsingNativeTitleBar (false);
    window.setBounds (area.getX() + 40, area.getY() - 150, 400, area.getHeight() + 300);
    window.addToDesktop();
    window.setVisible (true);
    qftest::runMessageLoop (100);

    struct Case
    {
        const char* what;
        juce::Rectangle<int> bounds;
        bool moves;
    } cases[] = {
        { "above the top", { area.getX() + 40, area.getY() - 150, 400, area.getHeight() / 2 }, true },
        { "below the bottom", { area.getX() + 40, area.getBottom() - 50, 400, 300 }, true },
        { "past the right", { area.getRight() - 100, area.getY() + 20, 400, 300 }, true },
        { "inside", { area.getX() + 40, area.getY() + 40, 400, 300 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        window.setBounds (c.bounds);
        qftest::runMessageLoop (50);
        const auto before = window.getBounds();

        qf::keepWindowOnScreen (window);
        qftest::runMessageLoop (50);

        EXPECT_TRUE (area.contains (framedBounds (window))) << framedBounds (window).toString() << " in " << area.toString();
        EXPECT_EQ (window.getBounds().getWidth(), before.getWidth());
        EXPECT_EQ (window.getBounds().getHeight(), before.getHeight());
        EXPECT_EQ (window.getBounds() != before, c.moves);
    }

    // Taller than the screen: its top, where the title bar is, goes to the top of the screen.
    window.setBounds (area.getX() + 40, area.getY() - 150, 400, area.getHeight() + 300);
    qftest::runMessageLoop (50);
    qf::keepWindowOnScreen (window);
    qftest::runMessageLoop (50);
    EXPECT_EQ (framedBounds (window).getY(), area.getY());
}
