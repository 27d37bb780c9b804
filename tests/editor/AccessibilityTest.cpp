#include "editor/EditorKit.h"
#include "tools/CatalogueKit.h"

using namespace qftest;

// What a screen reader is told about each kind of control, read through the framework's
// accessibility handlers (Linux has no bridge to a screen reader, the handlers are the same):
// the knobs by lane and caption, the steps-mode buttons, the modulation controls, the grid's
// focus cell with its step's state, and the pattern keys with whether they hold steps.
TEST (Accessibility, EveryKindOfControlSaysWhatItIs)
{
    if (! OnScreen::available())
        GTEST_SKIP() << "the framework makes accessibility handlers for components in a window: run under xvfb-run -a";

    CleanCatalogueFolders clean;
    EditorFixture f;
    auto& e = *f;
    auto& p = *f.p;
    p.numLanes = 2;
    ASSERT_TRUE (loadAndWait (p, 1, describeBundle ("/usr/lib/vst3/ZamComp.vst3")));
    runMessageLoop (50);
    p.patterns[0].steps[0] = 1u << 4;
    e.selectLane (1);
    f.tick (12); // change detection marks the keys that hold steps
    e.grid.focusLane = 0;
    e.grid.focusStep = 4;
    OnScreen screen (e);

    const auto& lane = p.lanes[1];
    const auto linkedName = lane.plugin->getParameters()[lane.knobParam[2]]->getName (64);
    ASSERT_TRUE (linkedName.isNotEmpty());

    struct Case
    {
        juce::Component* control;
        juce::String title, value;
    };

    const Case cases[] = {
        { &e.knobs[2], "Lane 2 knob 3, " + linkedName, {} },
        { &e.laneKnobs[0], "Lane 2, IN", {} },
        { &e.laneKnobs[5], "Lane 2, MIX", {} },
        { &e.stepsAudioButton, "Steps mode audio", {} },
        { &e.stepsTailsButton, "Steps mode tails", {} },
        { &e.stepsPluginButton, "Steps mode plugin", {} },
        { &e.modSourceBox, "Mod source", "Off" },
        { &e.modRateBox, "Mod rate", "4 steps" },
        { &e.rateBox, "Step rate", "1/16" },
        { &e.modDepthSlider, "Mod depth", {} },
        { &e.parallelButton, "Parallel with the lane above", {} },
        { &e.sidechainButton, "Sidechain into the plugin", {} },
        { &e.grid, "Lane 1 step 5", "on" },
        { &e.patternButtons[0], "Pattern C, holds steps", {} },
        { &e.patternButtons[1], "Pattern C#, empty", {} },
    };

    for (const auto& c : cases)
    {
        auto* handler = c.control->getAccessibilityHandler();
        ASSERT_NE (handler, nullptr) << c.title;
        EXPECT_EQ (handler->getTitle(), c.title);

        if (c.value.isNotEmpty())
        {
            ASSERT_NE (handler->getValueInterface(), nullptr) << c.title;
            EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), c.value) << c.title;
        }
    }

    // The grid's title and value follow its focus cell.
    e.grid.grabKeyboardFocus();
    EXPECT_TRUE (screen.key (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (e.grid.getAccessibilityHandler()->getTitle(), "Lane 2 step 5");
    EXPECT_EQ (e.grid.getAccessibilityHandler()->getValueInterface()->getCurrentValueAsString(), "off");
}
