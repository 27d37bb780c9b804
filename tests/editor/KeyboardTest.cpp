#include "editor/EditorKit.h"
#include "tools/CatalogueKit.h"

#include <optional>
#include <thread>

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
const KeyPress escape (KeyPress::escapeKey);

// A key for the open dialog, through its own window, where the window system sends the keys once
// it has given that window the focus.
bool dialogKey (QuillfernEditor& e, const KeyPress& key) { return e.dialog->getPeer()->handleKeyPress (key); }

void typeInDialog (QuillfernEditor& e, const juce::String& text)
{
    for (auto c : text)
        dialogKey (e, KeyPress (c, {}, c));
}

// Waits until the open dialog has the keys: a window manager hands them over a moment after the
// dialog appears. Then a little longer, for the last of the window system's focus events.
bool dialogHasTheKeys (QuillfernEditor& e)
{
    pumpUntil ([&]
               { return e.dialog != nullptr && e.dialog->hasKeyboardFocus (true); },
               5000);
    runMessageLoop (150);
    return e.dialog != nullptr && e.dialog->hasKeyboardFocus (true);
}

bool dialogClosed (QuillfernEditor& e)
{
    return pumpUntil ([&]
                      { return e.dialog == nullptr; });
}

juce::Button* dialogButton (QuillfernEditor& e, const juce::String& text)
{
    for (auto* c : e.dialog->getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getButtonText() == text)
            return b;

    return nullptr;
}

juce::String focusedButton()
{
    auto* b = dynamic_cast<juce::Button*> (focused());
    return b != nullptr ? b->getButtonText() : juce::String ("no button");
}

// Whether a control of the open dialog wears the focus ring: its edge in the main text colour.
bool wearsRing (QuillfernEditor& e, juce::Component& c)
{
    auto& dialog = *e.dialog;
    const auto image = dialog.createComponentSnapshot (dialog.getLocalBounds(), true, 1.0f);
    const auto at = dialog.getLocalPoint (&c, juce::Point<int> (0, c.getHeight() / 2));
    return near (image.getPixelAt (at.x, at.y), e.theme().text, 40);
}

bool wearsRing (QuillfernEditor& e, const juce::String& button)
{
    auto* b = dialogButton (e, button);
    return b != nullptr && wearsRing (e, *b);
}

void useTheme (QuillfernEditor& e, bool dark)
{
    if (e.theme().isDark != dark)
        e.toggleTheme();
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
    std::vector<juce::Component*> expected { &e.presetBar.prevPresetButton, &e.presetBar.presetButton, &e.presetBar.nextPresetButton, &e.presetBar.savePresetButton, &e.mixSlider,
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
    ASSERT_NE (e.dialog, nullptr) << "an untitled state asks for a name";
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
    EXPECT_EQ (e.dialog, nullptr) << "a named preset is saved without asking";
    ASSERT_TRUE (file.loadFileAsData (secondSave));
    EXPECT_NE (secondSave, firstSave) << "the painted step is in the file";
    EXPECT_FALSE (e.changes.isModified());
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

//==============================================================================
// "Save changes?", asked before stepping on from a preset with unsaved changes: the keys start on
// Save, which wears the focus ring from the start, so Return saves; Tab and Shift+Tab move the
// ring round the answers, and Return presses the one that wears it; Escape, wherever the ring
// is, keeps the changes and goes nowhere. In either theme.
TEST_F (Keyboard, DialogSaveChangesStartsOnSaveWithTheRingAndEscapeKeepsTheChanges)
{
    auto& p = *f.p;
    p.presetFolder().deleteRecursively();
    ASSERT_TRUE (p.savePreset ("A"));
    ASSERT_TRUE (p.savePreset ("B"));
    const auto a = p.presetFolder().getChildFile ("A.quillfern");
    auto& screen = show();

    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        useTheme (e, dark);
        const auto edit = dark ? 0x222u : 0x111u;
        ASSERT_TRUE (e.presetBar.loadPresetFile (a));
        f.tick (ChangeTracker::graceLength + 6);
        p.patterns[3].steps[0] = edit;
        f.tick (6);
        ASSERT_EQ (e.presetBar.presetButton.getButtonText(), "A *");

        // The next-preset button, from the keyboard.
        clickBackground (screen, e);
        ASSERT_TRUE (tabTo (screen, e.presetBar.nextPresetButton));
        EXPECT_TRUE (screen.key (enter));
        ASSERT_TRUE (pumpUntil ([&]
                                { return e.dialog != nullptr; }));
        ASSERT_EQ (e.dialog->getName(), "Save changes?");
        ASSERT_TRUE (dialogHasTheKeys (e));

        EXPECT_EQ (focusedButton(), "Save");
        EXPECT_TRUE (wearsRing (e, "Save"));
        EXPECT_FALSE (wearsRing (e, "Discard"));
        EXPECT_FALSE (wearsRing (e, "Cancel"));
        snapshot (*e.dialog, dark ? "dialog-save-changes-dark" : "dialog-save-changes-light");

        for (auto next : { "Discard", "Cancel", "Save", "Discard" })
        {
            EXPECT_TRUE (dialogKey (e, tab));
            EXPECT_EQ (focusedButton(), next);
            EXPECT_TRUE (wearsRing (e, next)) << next;
        }

        EXPECT_FALSE (wearsRing (e, "Save")) << "one ring only";
        EXPECT_TRUE (dialogKey (e, shiftTab));
        EXPECT_EQ (focusedButton(), "Save");
        EXPECT_TRUE (dialogKey (e, tab));
        snapshot (*e.dialog, dark ? "dialog-save-changes-discard-dark" : "dialog-save-changes-discard-light");

        // Escape, even from Discard.
        EXPECT_TRUE (dialogKey (e, escape));
        ASSERT_TRUE (dialogClosed (e));
        EXPECT_EQ (p.presetName, "A");
        EXPECT_EQ (e.presetBar.presetButton.getButtonText(), "A *");
        EXPECT_EQ (p.patterns[3].steps[0].load(), edit);

        // Tab to Cancel and Return: nothing either.
        e.presetBar.stepPreset (1);
        ASSERT_TRUE (dialogHasTheKeys (e));
        EXPECT_TRUE (dialogKey (e, tab));
        EXPECT_TRUE (dialogKey (e, tab));
        ASSERT_EQ (focusedButton(), "Cancel");
        EXPECT_TRUE (dialogKey (e, enter));
        ASSERT_TRUE (dialogClosed (e));
        EXPECT_EQ (e.presetBar.presetButton.getButtonText(), "A *");

        // Return as it opens saves, then steps on.
        e.presetBar.stepPreset (1);
        ASSERT_TRUE (dialogHasTheKeys (e));
        EXPECT_TRUE (dialogKey (e, enter));
        ASSERT_TRUE (pumpUntil ([&]
                                { return p.presetName == "B"; }));
        ASSERT_TRUE (p.loadPreset (a));
        EXPECT_EQ (p.patterns[3].steps[0].load(), edit) << "saved into A";
    }

    useTheme (e, false);
    p.presetFolder().deleteRecursively();
}

// Every other question the editor asks: the answer that changes nothing takes Return and starts
// with the keys and the ring, Escape takes it too, and the action is reached with Tab, wearing
// the ring, and pressed with Return. A message's only button takes both keys.
TEST_F (Keyboard, DialogQuestionsStartOnTheAnswerThatChangesNothing)
{
    auto& p = *f.p;
    show();

    struct Question
    {
        const char* title;
        std::function<void()> ask;
        const char* action;
        std::function<bool()> done;
    };

    const Question questions[] = {
        { "Remove lane?", [&]
          { e.removeLane (1); },
          "Remove", [&]
          { return p.numLanes.load() == 2; } },
        { "Unload plugin?", [&]
          { e.laneMenuChosen (1, 22); },
          "Unload", [&]
          { return p.lanes[1].plugin == nullptr; } },
        { "Clear everything?", [&]
          { e.presetBar.clearEverything(); },
          "Clear", [&]
          { return p.numLanes.load() == 1; } },
    };

    for (const auto& q : questions)
    {
        SCOPED_TRACE (q.title);

        for (const auto& answer : { enter, escape, tab })
        {
            p.numLanes = 3;

            if (p.lanes[1].plugin == nullptr)
                installPlugin (p, 1, std::make_unique<FakeInstance> ("Echo"));

            e.resized();
            e.changes.rebaseline(); // nothing unsaved: the question is about the lanes alone

            q.ask();
            ASSERT_NE (e.dialog, nullptr);
            ASSERT_EQ (e.dialog->getName(), juce::String (q.title));
            ASSERT_TRUE (dialogHasTheKeys (e));
            EXPECT_EQ (focusedButton(), "Cancel");
            EXPECT_TRUE (wearsRing (e, "Cancel"));
            EXPECT_FALSE (wearsRing (e, q.action));

            if (answer == tab)
            {
                EXPECT_TRUE (dialogKey (e, tab));
                EXPECT_EQ (focusedButton(), juce::String (q.action));
                EXPECT_TRUE (wearsRing (e, q.action));
                EXPECT_FALSE (wearsRing (e, "Cancel"));
                EXPECT_TRUE (dialogKey (e, enter));
                ASSERT_TRUE (dialogClosed (e));
                EXPECT_TRUE (q.done()) << "Tab, then Return presses " << q.action;
                continue;
            }

            EXPECT_TRUE (dialogKey (e, answer));
            ASSERT_TRUE (dialogClosed (e));
            EXPECT_FALSE (q.done()) << (answer == enter ? "Return" : "Escape") << " changed nothing";
            EXPECT_EQ (p.numLanes.load(), 3);
            EXPECT_NE (p.lanes[1].plugin, nullptr);
        }
    }

    // Messages: a load failure the processor told of, and a preset that did not load.
    const std::function<void()> messages[] = {
        [&]
        {
            p.warnings.add ("Ghost couldn't be opened.");
            f.tick (8);
        },
        [&]
        { e.presetBar.presetNotLoaded ({ "Broken" }, false); },
    };

    for (const auto& message : messages)
    {
        for (const auto& answer : { enter, escape })
        {
            message();
            ASSERT_NE (e.dialog, nullptr);
            ASSERT_TRUE (dialogHasTheKeys (e));
            EXPECT_EQ (focusedButton(), "OK");
            EXPECT_TRUE (wearsRing (e, "OK"));
            EXPECT_TRUE (dialogKey (e, answer));
            EXPECT_TRUE (dialogClosed (e));
        }
    }
}

// Save Preset: the name field has the keys as the dialog opens, with the ring, and typing goes
// into it at once, even typed before the dialog is on screen; Return saves under the typed name,
// Escape saves nothing, and a blank name keeps the dialog open with the keys still in the field.
// In either theme.
TEST_F (Keyboard, DialogSavePresetTakesTheTypedNameAtOnce)
{
    auto& p = *f.p;
    p.presetFolder().deleteRecursively();
    auto& screen = show();

    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        useTheme (e, dark);
        const juce::String name = dark ? "Night" : "Day";
        p.presetName = "Untitled";

        clickBackground (screen, e);
        EXPECT_TRUE (screen.key (ctrlS));
        ASSERT_NE (e.dialog, nullptr) << "an untitled state asks for a name";
        ASSERT_TRUE (dialogHasTheKeys (e));
        auto* field = e.dialog->getTextEditor ("name");
        EXPECT_EQ (focused(), field);
        EXPECT_TRUE (wearsRing (e, *field));
        EXPECT_FALSE (wearsRing (e, "Save"));

        typeInDialog (e, name);
        EXPECT_EQ (field->getText(), name);
        snapshot (*e.dialog, dark ? "dialog-save-preset-dark" : "dialog-save-preset-light");
        EXPECT_TRUE (dialogKey (e, enter));
        ASSERT_TRUE (dialogClosed (e));
        EXPECT_TRUE (p.presetFolder().getChildFile (name + ".quillfern").existsAsFile());
        EXPECT_EQ (p.presetName, name);
    }

    // Save Preset As... offers the name, selected: typing replaces it. Escape saves nothing.
    e.presetBar.presetMenuChosen (p.presetFiles(), 1001);
    ASSERT_TRUE (dialogHasTheKeys (e));
    EXPECT_EQ (focused(), e.dialog->getTextEditor ("name"));
    typeInDialog (e, "Other");
    EXPECT_EQ (e.dialog->getTextEditorContents ("name"), "Other");
    EXPECT_TRUE (dialogKey (e, escape));
    ASSERT_TRUE (dialogClosed (e));
    EXPECT_FALSE (p.presetFolder().getChildFile ("Other.quillfern").exists());

    // Typed at once, before a window manager has shown the dialog (the keys still go to the
    // editor's window then): the name replaces the offered one, and what follows is added to it.
    e.presetBar.presetMenuChosen (p.presetFiles(), 1001);
    screen.type ("Ahead");
    ASSERT_TRUE (dialogHasTheKeys (e));
    typeInDialog (e, "2");
    EXPECT_EQ (e.dialog->getTextEditorContents ("name"), "Ahead2");
    EXPECT_TRUE (dialogKey (e, enter));
    ASSERT_TRUE (dialogClosed (e));
    EXPECT_TRUE (p.presetFolder().getChildFile ("Ahead2.quillfern").existsAsFile());

    // A blank name: the dialog stays, and the next keys still go into the field.
    e.presetBar.savePresetAs();
    ASSERT_TRUE (dialogHasTheKeys (e));
    EXPECT_TRUE (dialogKey (e, KeyPress (KeyPress::backspaceKey)));
    ASSERT_EQ (e.dialog->getTextEditorContents ("name"), "");
    EXPECT_TRUE (dialogKey (e, enter));
    runMessageLoop (100);
    ASSERT_NE (e.dialog, nullptr);
    ASSERT_TRUE (dialogHasTheKeys (e));
    typeInDialog (e, "Third");
    EXPECT_TRUE (dialogKey (e, enter));
    ASSERT_TRUE (dialogClosed (e));
    EXPECT_TRUE (p.presetFolder().getChildFile ("Third.quillfern").existsAsFile());

    useTheme (e, false);
    p.presetFolder().deleteRecursively();
}

// The dialogs' keys again, on a display of their own where openbox manages the windows, as in
// the standalone app or a host on a desktop: a window manager gives a new dialog the keys only
// after it has appeared. Skipped without Xvfb or openbox.
TEST (KeyboardUnderAWindowManager, DialogsHaveTheKeysAsTheyOpen)
{
    for (const auto* tool : { "/usr/bin/xvfb-run", "/usr/bin/openbox", "/usr/bin/xprop" })
        if (! juce::File (tool).existsAsFile())
            GTEST_SKIP() << tool << " is not installed";

    // The window manager is up once the root window names it.
    const juce::String script = "openbox >/dev/null 2>&1 & wm=$!; "
                                "for i in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done; "
                                "\"$0\" --gtest_filter='Keyboard.Dialog*'; status=$?; kill $wm; echo \"exit status $status\"";
    const juce::StringArray command { "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "/bin/sh", "-c", script,
                                      juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName() };

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    juce::String output;
    std::thread reader ([&]
                        { output = child.readAllProcessOutput(); });
    const bool ended = child.waitForProcessToFinish (300000);

    if (! ended)
        child.kill();

    reader.join();
    ASSERT_TRUE (ended) << output;
    EXPECT_TRUE (output.contains ("exit status 0")) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 3 tests.")) << output;
    EXPECT_FALSE (output.contains ("SKIPPED")) << output;
}
