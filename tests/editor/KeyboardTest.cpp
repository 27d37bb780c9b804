#include "editor/EditorKit.h"
#include "tools/CatalogueKit.h"

#include <optional>

using namespace qftest;

namespace
{
using juce::KeyPress;
using juce::ModifierKeys;

const KeyPress tab (KeyPress::tabKey), shiftTab (KeyPress::tabKey, ModifierKeys::shiftModifier, 0), space (KeyPress::spaceKey),
    enter (KeyPress::returnKey), left (KeyPress::leftKey), right (KeyPress::rightKey), up (KeyPress::upKey), down (KeyPress::downKey),
    shiftRight (KeyPress::rightKey, ModifierKeys::shiftModifier, 0), del (KeyPress::deleteKey), ctrlS ('s', ModifierKeys::ctrlModifier, 0);

juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

// Presses Tab until `target` has the focus; false when it never comes round.
bool tabTo (OnScreen& screen, juce::Component& target)
{
    for (int i = 0; i < 80 && focused() != &target; ++i)
        screen.key (tab);

    return focused() == &target;
}

// A press on an empty spot of the header, as a click into the window.
void clickBackground (OnScreen& screen, QuillfernEditor& e) { screen.click (e, { 240, 8 }); }

juce::Colour justOutsideLeft (QuillfernEditor& e, juce::Component& c)
{
    const auto image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    const auto at = e.getLocalPoint (&c, juce::Point<int> (0, c.getHeight() / 2)) - juce::Point<int> (3, 0);
    return image.getPixelAt (at.x, at.y);
}
// The editor on a fresh installation, put on screen by each test once it has set it up.
class Keyboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! OnScreen::available())
            GTEST_SKIP() << "keys need a window: run under xvfb-run -a";
    }

    OnScreen& show() { return onScreen.emplace (e); }

    CleanCatalogueFolders clean;
    EditorFixture f;
    QuillfernEditor& e = *f;
    std::optional<OnScreen> onScreen;
};
} // namespace

// Tab goes round every enabled control in reading order, header to bottom panel, and wraps (the
// pattern keys are one stop, at the playing pattern); Shift+Tab goes back. The control that has
// the focus wears a ring in the main text colour in either theme, which the next mouse press
// puts away, taking the keys back from the control.
TEST_F (Keyboard, TabGoesRoundTheControlsInReadingOrderWithAFocusRing)
{
    auto& screen = show();
    clickBackground (screen, e);
    ASSERT_EQ (focused(), &e);

    // No plugin in lane 0: OPEN, PAR and the linkable knobs are disabled and skipped; the
    // update button is hidden.
    std::vector<juce::Component*> expected { &e.prevPresetButton, &e.presetButton, &e.nextPresetButton, &e.savePresetButton, &e.mixSlider,
                                             &e.swingSlider, &e.liveButton, &e.bypassButton, &e.themeButton, &e.settingsButton,
                                             &e.randomizeButton, &e.clearButton, &e.rateBox };
    expected.insert (expected.end(), { &e.patternButtons[0], &e.laneList, &e.grid, &e.modSourceBox, &e.modRateBox, &e.modDepthSlider, &e.onButton, &e.mapButton,
                                       &e.sidechainButton, &e.phaseButton, &e.stepsAudioButton, &e.stepsTailsButton, &e.stepsPluginButton,
                                       &e.mixModeBox });
    for (auto& knob : e.laneKnobs)
        expected.push_back (&knob);

    std::vector<juce::Component*> visited;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_TRUE (screen.key (tab));
        visited.push_back (focused());
    }

    // Names for a readable failure: a button's text or a control's title.
    auto names = [] (const std::vector<juce::Component*>& list)
    {
        juce::StringArray s;
        for (auto* c : list)
        {
            auto* button = dynamic_cast<juce::Button*> (c);
            s.add (c == nullptr ? "none" : button != nullptr && button->getButtonText().isNotEmpty() ? button->getButtonText()
                                       : c->getTitle().isNotEmpty()                                  ? c->getTitle()
                                                                                                     : typeid (*c).name());
        }
        return s.joinIntoString (", ").toStdString();
    };
    EXPECT_EQ (names (visited), names (expected));
    screen.key (tab);
    EXPECT_EQ (focused(), expected.front()) << "Tab wraps round";
    screen.key (shiftTab);
    EXPECT_EQ (focused(), expected.back()) << "Shift+Tab goes back";
    screen.key (shiftTab);
    EXPECT_EQ (focused(), expected[expected.size() - 2]);

    for (bool dark : { false, true })
    {
        if (e.theme().isDark != dark)
            e.toggleTheme();

        SCOPED_TRACE (dark ? "dark" : "light");
        ASSERT_TRUE (tabTo (screen, e.bypassButton));
        EXPECT_TRUE (near (justOutsideLeft (e, e.bypassButton), e.theme().text, 40)) << "a ring around the focused button";
        snapshot (e, dark ? "focus-ring-dark" : "focus-ring-light");

        screen.click (e.liveButton, e.liveButton.getLocalBounds().getCentre());
        EXPECT_EQ (focused(), &e) << "a click leaves no button with the keys";
        EXPECT_FALSE (near (justOutsideLeft (e, e.bypassButton), e.theme().text, 40)) << "the ring goes with a mouse press";
        EXPECT_FALSE (screen.key (space)) << "the space bar goes on to the host";
        screen.click (e.liveButton, e.liveButton.getLocalBounds().getCentre()); // back as it was
    }
}

// While the plugin browser is open, Tab and Shift+Tab go round its controls and never to the
// editor's controls under it.
TEST_F (Keyboard, TabStaysInTheOpenPluginBrowser)
{
    auto& screen = show();
    e.browser.open (0);
    ASSERT_TRUE (e.browser.search.hasKeyboardFocus (false));

    for (const auto& key : { tab, tab, tab, shiftTab, shiftTab, shiftTab, shiftTab })
    {
        EXPECT_TRUE (screen.key (key));
        ASSERT_NE (focused(), nullptr);
        EXPECT_TRUE (e.browser.isParentOf (focused())) << typeid (*focused()).name();
    }

    EXPECT_TRUE (screen.key (KeyPress (KeyPress::escapeKey)));
    EXPECT_FALSE (e.browser.isVisible());
}

// In the grid the arrows move a focus cell, Space and Return switch its step, Shift+Right paints
// along the row and Delete erases the segment under the cell. Up and Down also select the lane.
// A click in the grid gives the keys back to the editor, so the space bar is the host's again.
TEST_F (Keyboard, GridCellKeysPaintAndErase)
{
    auto& steps = f.p->patterns[0].steps;
    auto& starts = f.p->patterns[0].starts;
    f.p->numLanes = 2;
    e.resized();
    auto& screen = show();
    clickBackground (screen, e);
    ASSERT_TRUE (tabTo (screen, e.grid));

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (screen.key (right));
    EXPECT_TRUE (screen.key (space));
    EXPECT_EQ (steps[0].load(), 1u << 3);

    EXPECT_TRUE (screen.key (shiftRight));
    EXPECT_TRUE (screen.key (shiftRight));
    EXPECT_EQ (steps[0].load(), 0b111u << 3) << "painted along the row";
    EXPECT_EQ (juce::Range<int> (3, 5), GridView::segmentAt (steps[0].load(), starts[0].load(), 4)) << "as one segment";

    snapshot (e, "grid-focus-cell");
    EXPECT_TRUE (screen.key (down));
    EXPECT_EQ (e.selectedLane, 1);
    EXPECT_TRUE (screen.key (enter));
    EXPECT_EQ (steps[1].load(), 1u << 5);
    EXPECT_TRUE (screen.key (enter));
    EXPECT_EQ (steps[1].load(), 0u) << "Return switches the step back off";

    EXPECT_TRUE (screen.key (up));
    EXPECT_TRUE (screen.key (left));
    EXPECT_TRUE (screen.key (del));
    EXPECT_EQ (steps[0].load(), 0u) << "the whole segment under the cell is erased";
    EXPECT_TRUE (screen.key (KeyPress (KeyPress::upKey))) << "the top row keeps the cell";
    EXPECT_EQ (e.selectedLane, 0);

    EXPECT_FALSE (screen.key (KeyPress ('a', {}, 'a'))) << "keys the grid does not use go on";
    EXPECT_TRUE (screen.key (KeyPress ('z', ModifierKeys::ctrlModifier, 0))) << "undo still reaches the editor";
    EXPECT_EQ (steps[0].load(), 0b111u << 3);

    for (auto* pressed : std::initializer_list<juce::Component*> { &e.grid, &e.knobLabels[0] })
    {
        ASSERT_TRUE (tabTo (screen, e.grid));
        screen.click (*pressed, { 3, 3 }); // the grid's loop bar leaves the steps alone; a caption takes no keys
        EXPECT_EQ (focused(), &e);
        EXPECT_FALSE (screen.key (space));
        EXPECT_EQ (steps[0].load(), 0b111u << 3);
    }
}

// Left and Right on a focused pattern key choose the pattern beside it, round the octave, and the
// focus follows; without a focused key the arrows go on to the host.
TEST_F (Keyboard, PatternKeysStepWithLeftAndRight)
{
    auto& screen = show();
    clickBackground (screen, e);
    EXPECT_FALSE (screen.key (right));
    EXPECT_EQ (f.p->currentPattern.load(), 0);

    ASSERT_TRUE (tabTo (screen, e.patternButtons[0]));
    EXPECT_TRUE (screen.key (right));
    EXPECT_EQ (f.p->currentPattern.load(), 1);
    EXPECT_EQ (focused(), &e.patternButtons[1]);
    EXPECT_TRUE (screen.key (left));
    EXPECT_TRUE (screen.key (left));
    EXPECT_EQ (f.p->currentPattern.load(), 11);
    EXPECT_EQ (focused(), &e.patternButtons[11]);

    // The keys are one Tab stop, entered again at the playing pattern.
    EXPECT_TRUE (screen.key (tab));
    EXPECT_EQ (focused(), &e.laneList);
    EXPECT_TRUE (screen.key (shiftTab));
    EXPECT_EQ (focused(), &e.patternButtons[11]);
    EXPECT_TRUE (screen.key (shiftTab));
    EXPECT_EQ (focused(), &e.rateBox);
}

// A session from the keyboard alone: a plugin chosen for the lane, a pattern painted and the
// preset saved with Ctrl+S, which asks for a name the first time and saves under it after.
TEST_F (Keyboard, LoadPaintAndSaveFromTheKeyboardAlone)
{
    auto& p = *f.p;
    auto& screen = show();
    clickBackground (screen, e);

    ASSERT_TRUE (tabTo (screen, e.laneList));
    EXPECT_TRUE (screen.key (enter));
    ASSERT_TRUE (e.browser.isVisible());
    screen.type ("zamcomp");
    runMessageLoop (20);
    EXPECT_TRUE (screen.key (enter));

    // Closing, the browser hands the keys back to the lane list.
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! e.browser.isVisible(); }));
    EXPECT_EQ (focused(), &e.laneList);

    ASSERT_TRUE (pumpUntil ([&]
                            { return p.lanes[0].plugin != nullptr; }));
    EXPECT_EQ (p.lanes[0].plugin->getName(), "ZamComp");
    runMessageLoop (50);

    // A bare X server may move the window's focus while the plugin starts (a window manager would
    // hand it back): a press into the window, as the user's own would be, and on to the grid.
    if (focused() != &e.laneList)
        clickBackground (screen, e);

    ASSERT_TRUE (tabTo (screen, e.grid));
    EXPECT_TRUE (screen.key (space));
    EXPECT_TRUE (screen.key (shiftRight));
    EXPECT_EQ (p.patterns[0].steps[0].load(), 0b11u);

    EXPECT_TRUE (screen.key (ctrlS));
    ASSERT_NE (e.presetNameDialog, nullptr) << "an untitled state asks for a name";
    screen.type ("Keys");
    EXPECT_TRUE (screen.key (enter));
    runMessageLoop (50);
    const auto file = p.presetFolder().getChildFile ("Keys.quillfern");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (p.presetName, "Keys");
    juce::MemoryBlock firstSave, secondSave;
    ASSERT_TRUE (file.loadFileAsData (firstSave));

    clickBackground (screen, e);
    ASSERT_TRUE (tabTo (screen, e.grid));
    EXPECT_TRUE (screen.key (right));
    EXPECT_TRUE (screen.key (right));
    EXPECT_TRUE (screen.key (space));
    EXPECT_TRUE (screen.key (ctrlS));
    EXPECT_EQ (e.presetNameDialog, nullptr) << "a named preset is saved without asking";
    ASSERT_TRUE (file.loadFileAsData (secondSave));
    EXPECT_NE (secondSave, firstSave) << "the painted step is in the file";
    EXPECT_FALSE (e.modified);
}

// In a host's window or the standalone app's, which takes the keys itself when it is focused,
// as a top-level window does: whatever had the keys before (nothing yet, the window, another
// window such as a plugin's), a click on a grid cell, a knob or a button gives them to
// Quillfern, so that Ctrl+Z, Ctrl+S and Tab work straight after it.
TEST_F (Keyboard, AnyClickInTheWindowGivesItsKeysBack)
{
    juce::Component window;
    window.setWantsKeyboardFocus (true);
    window.setSize (e.getWidth(), e.getHeight());
    window.addAndMakeVisible (e);
    OnScreen screen (window);

    juce::Component otherWindow; // a plugin's, say, which had the keys meanwhile
    otherWindow.setWantsKeyboardFocus (true);
    otherWindow.setSize (200, 100);

    juce::Component* clickedControls[] { &e.grid, &e.knobs[0], &e.onButton };

    for (auto* control : clickedControls)
    {
        SCOPED_TRACE (control->getTitle() + " " + control->getName());

        // The keys are elsewhere: with the window itself, then with another window.
        window.grabKeyboardFocus();
        otherWindow.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        otherWindow.setVisible (true);
        otherWindow.grabKeyboardFocus();
        runMessageLoop (20);
        otherWindow.removeFromDesktop();
        window.grabKeyboardFocus();

        // A click on a step (an edit to undo), then on the control, then Ctrl+Z.
        screen.click (e.grid, { (int) e.grid.columnWidth() / 2, GridView::rowsTop + 10 });
        ASSERT_EQ (e.proc.patterns[0].steps[0].load() & 1u, 1u);

        if (control != &e.grid)
            screen.click (*control, control->getLocalBounds().getCentre());

        EXPECT_TRUE (e.hasKeyboardFocus (false)) << "the click left the keys with " << (focused() != nullptr ? focused()->getName() : "nobody");
        const auto edits = e.proc.history.undoNames().size();
        screen.key (KeyPress ('z', ModifierKeys::ctrlModifier, 0));
        EXPECT_EQ (e.proc.history.undoNames().size(), edits - 1) << "Ctrl+Z undid the last edit";

        while (e.proc.history.canUndo())
            e.proc.history.undo();
    }
}
