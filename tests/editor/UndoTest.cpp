#include "editor/EditorKit.h"
#include "tools/CatalogueKit.h"

#include <set>

using namespace qftest;

namespace
{
juce::MemoryBlock stateOf (QuillfernProcessor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

juce::String documentOf (QuillfernProcessor& p)
{
    const auto state = stateOf (p);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    return xml != nullptr ? xml->toString() : juce::String();
}

// Where two documents first differ, with a little of each around it.
juce::String firstDifference (const juce::String& a, const juce::String& b)
{
    int i = 0;

    while (i < a.length() && i < b.length() && a[i] == b[i])
        ++i;

    return "at " + juce::String (i) + ":\n  " + a.substring (i - 120, i + 120) + "\nvs\n  " + b.substring (i - 120, i + 120);
}

#define EXPECT_SAME_DOCUMENT(a, b) EXPECT_TRUE ((a) == (b)) << firstDifference ((a), (b))

// Plugin loads that an edit, an undo or a redo started have all finished.
void settle (QuillfernProcessor& p)
{
    pumpUntil ([&]
               { return ! p.restoreLoadsPending(); },
               10000);
    runMessageLoop (20);
}

// A grid press at a cell, dragged along the row to another column, as one mouse gesture.
juce::Point<float> cell (QuillfernEditor& e, int lane, int step)
{
    const float colW = e.grid.columnWidth();
    return { ((float) step + 0.5f) * colW, (float) (GridView::rowsTop + lane * e.laneRowHeight + e.laneRowHeight / 2) };
}

// A knob turned with the mouse: pressed, dragged up (or down) by steps, released.
void turn (juce::Slider& knob, float distance)
{
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    knob.mouseDown (mouseAt (knob, centre));

    for (int i = 1; i <= 10; ++i)
        knob.mouseDrag (mouseAt (knob, centre.translated (0.0f, -distance * (float) i / 10.0f), juce::ModifierKeys::leftButtonModifier, centre, true));

    knob.mouseUp (mouseAt (knob, centre.translated (0.0f, -distance), {}, centre, true));
}

// Answers whatever the editor asks before it goes on: unsaved changes are discarded, removals
// and clears confirmed.
void answerQuestions (QuillfernEditor& e)
{
    for (int i = 0; i < 3 && e.dialog != nullptr; ++i)
    {
        const auto buttons = dialogButtons (e);
        answerDialog (e, buttons.contains ("Discard") ? "Discard" : buttons[0]);
    }
}

// A state worth undoing back to: Fixture Gain, Fixture Many Params and ZamComp in lanes 0 to 2
// with links, knob values, steps and curves; and a preset of another state to load.
struct UndoWorld
{
    UndoWorld()
    {
        auto& p = *f.p;
        EXPECT_TRUE (loadAndWait (p, 0, describeBundle (QF_FIXTURE_GAIN)));
        EXPECT_TRUE (loadAndWait (p, 1, describeBundle (QF_FIXTURE_MANY_PARAMS)));
        EXPECT_TRUE (loadAndWait (p, 2, describeBundle ("/usr/lib/vst3/ZamComp.vst3"))) << "zam-plugins should be installed";
        p.numLanes = 4;
        p.patterns[0].steps[0] = 0x0f0f00ffu;
        p.patterns[0].steps[2] = 0x33330000u;
        p.patterns[0].curve[1][4] = 0.8f;
        p.setParam (qf::kid (2, 1), 0.25f);
        p.setParam (qf::lid (1, "mix"), 0.6f);

        // The preset: one lane with Fixture Gain at other settings.
        {
            PreparedProcessor other;
            EXPECT_TRUE (loadAndWait (*other, 0, describeBundle (QF_FIXTURE_GAIN)));
            other->patterns[3].steps[0] = 0xffu;
            other->currentPattern = 3;
            other->setParam (qf::ids::swing, 0.4f);
            other->presetName = "Other";
            preset = other->presetFolder().getChildFile ("Other.quillfern");
            EXPECT_TRUE (other->savePreset ("Other"));
        }

        settle (p);
        f.close();
        f.open();
        p.history.clear(); // the set-up is not the user's editing
    }

    EditorFixture f;
    juce::File preset;
};

// One random edit through the editor's own operations, as a click, a drag or a menu answer
// would make it. Some change nothing (a move down from the last lane); they record nothing.
void randomEdit (UndoWorld& w, juce::Random& random)
{
    auto& e = *w.f;
    auto& p = *w.f.p;
    const int lanes = e.lanesInUse();
    const int lane = random.nextInt (lanes);

    switch (random.nextInt (17))
    {
        case 0:
        {
            const int from = random.nextInt (32), to = random.nextInt (32);
            drag (e.grid, { cell (e, lane, from), cell (e, lane, (from + to) / 2), cell (e, lane, to) });
            break;
        }
        case 1: click (e.grid, cell (e, lane, random.nextInt (32)), juce::ModifierKeys::rightButtonModifier); break;
        case 2:
        {
            static const int items[] = { 3, 5, 6, 8, 9, 20, 21, 31, 32, 34, 38, 40, 41, 42 };
            e.laneMenuChosen (lane, items[random.nextInt ((int) std::size (items))]);
            break;
        }
        case 3: e.randomizePattern(); break;
        case 4: e.clearButton.onClick(); break;
        case 5: e.patternMenuChosen (random.nextInt (12), 1 + random.nextInt (3)); break;
        case 6:
            if (lanes < qf::maxLanes)
                click (e.laneList, { 100.0f, (float) (lanes * e.laneRowHeight + 45) });
            e.browser.close();
            break;
        case 7:
            e.removeLane (lane);
            answerQuestions (e);
            break;
        case 8:
        case 9:
        {
            e.selectLane (lane);
            auto& knob = random.nextBool() ? e.knobs[(size_t) random.nextInt (qf::knobsPerLane)] : e.laneKnobs[(size_t) random.nextInt (6)];
            turn (knob, (float) (random.nextInt (80) - 40));
            break;
        }
        case 10:
            e.selectLane (lane);
            if (e.laneHostsPlugin (lane))
                e.knobMenuChosen (lane, random.nextInt (qf::knobsPerLane), random.nextBool() ? 2 : 1000 + random.nextInt (4));
            break;
        case 11:
            e.presetBar.loadPresetFile (w.preset);
            break;
        case 12:
            e.laneMenuChosen (lane, 22);
            answerQuestions (e);
            break;
        case 13:
            e.selectLane (lane);
            e.modSourceBox.setSelectedId (2, juce::sendNotificationSync);
            drag (e.modCanvas, { { 10.0f, 20.0f }, { 200.0f, 60.0f } });
            break;
        case 14: drag (e.grid, { { 10.0f, 5.0f }, { e.grid.columnWidth() * (float) random.nextInt (32), 5.0f } }); break;
        case 15:
        {
            auto row = [&] (int r)
            { return juce::Point<float> (100.0f, (float) (LaneList::headerHeight + r * e.laneRowHeight + 15)); };
            drag (e.laneList, { row (lane), row (random.nextInt (lanes)) });
            break;
        }
        default:
            e.presetBar.clearEverything();
            answerQuestions (e);
            break;
    }

    settle (p);
}
} // namespace

//==============================================================================
// Any sequence of edits, undone to the end, gives back the very document the user started from,
// plugins, their own states and links included; redone, the very document it ended with.
TEST (Undo, UndoingEverythingGivesTheStartBackAndRedoingTheEnd)
{
    if (! OnScreen::available())
        GTEST_SKIP() << "dialogs need a display: run under xvfb-run -a";

    std::set<juce::String> names;

    for (int seed : { 1, 2, 3 })
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        UndoWorld w;
        auto& p = *w.f.p;
        juce::Random random (seed);
        const auto start = documentOf (p);

        for (int i = 0; i < 40; ++i)
        {
            randomEdit (w, random);
            ASSERT_FALSE (p.history.editInProgress());
        }

        // Lane removals with a plugin and preset loads are among what is undone.
        for (auto name : p.history.undoNames())
            names.insert (name);

        const auto end = documentOf (p);
        ASSERT_NE (start, end);
        int undone = 0;

        while (p.history.canUndo() && undone < 100)
        {
            w.f->undo();
            settle (p);
            ++undone;
        }

        EXPECT_SAME_DOCUMENT (documentOf (p), start) << "after undoing " << undone << " edits";
        EXPECT_FALSE (p.history.canUndo());

        for (int i = 0; i < undone; ++i)
        {
            w.f->redo();
            settle (p);
        }

        EXPECT_SAME_DOCUMENT (documentOf (p), end);
        EXPECT_FALSE (p.history.canRedo());
    }

    for (auto* name : { "Remove lane", "Load Other", "Clear everything", "Unload plugin", "Paint steps", "Move lane" })
        EXPECT_EQ (names.count (name), 1u) << name << " was never among the edits";
}

//==============================================================================
TEST (Undo, ADragIsOneEditAndAKnobGestureIsOne)
{
    EditorFixture f;
    auto& e = *f;
    auto& p = *f.p;
    p.numLanes = 2;
    f.tick();

    drag (e.grid, { cell (e, 1, 2), cell (e, 1, 5), cell (e, 1, 9), cell (e, 1, 6) });
    EXPECT_EQ (p.patterns[0].steps[1].load(), 0x7cu);
    ASSERT_EQ (p.history.numActions(), 1);
    EXPECT_EQ (p.history.undoName(), "Paint steps");

    // A knob turned by the mouse: press, many moves, release.
    const auto before = p.apvts.getParameter (qf::lid (1, "pan"))->getValue();
    turn (e.laneKnobs[4], 60.0f);
    ASSERT_NE (p.apvts.getParameter (qf::lid (1, "pan"))->getValue(), before);
    ASSERT_EQ (p.history.numActions(), 2);
    EXPECT_EQ (p.history.undoName(), "Change Lane 2 Pan") << "the lane as the window names it, not the host's short L2";

    e.undo();
    EXPECT_EQ (p.apvts.getParameter (qf::lid (1, "pan"))->getValue(), before);
    e.undo();
    EXPECT_EQ (p.patterns[0].steps[1].load(), 0u);
    EXPECT_EQ (p.patterns[0].starts[1].load(), 0u);
    EXPECT_FALSE (p.history.canUndo());
    e.redo();
    EXPECT_EQ (p.patterns[0].steps[1].load(), 0x7cu);
}

// The history holds at most its budget in bytes, dropping the oldest edits first; an edit bigger
// than the budget by itself is kept alone.
TEST (Undo, TheHistoryHoldsItsBudgetDroppingTheOldestFirst)
{
    struct Case
    {
        int budget, kept;
    };

    for (auto c : { Case { qf::EditHistory::memoryBudgetBytes, 130 }, Case { 1, 1 } })
    {
        EditorFixture f;
        auto& p = *f.p;
        p.history.setMemoryBudget (c.budget);

        for (int i = 0; i < 130; ++i)
            click (f->grid, cell (*f, 0, i % 32));

        EXPECT_EQ (p.history.numActions(), c.kept);

        if (c.kept > 1)
            EXPECT_LE (p.history.sizeInBytes(), (size_t) c.budget);

        while (p.history.canUndo())
            f->undo();

        // Undone as far as it goes: the edits that were dropped are the first ones.
        juce::uint32 expected = 0;

        for (int i = 0; i < 130 - c.kept; ++i)
            expected ^= 1u << (i % 32);

        EXPECT_EQ (p.patterns[0].steps[0].load(), expected) << "budget " << c.budget;
    }
}

// A load counts the plugin state it keeps: loaded over a plugin with a large state, the history
// holds at least that state, and a budget that holds the load alone drops it for the next edit.
TEST (Undo, ALoadCountsThePluginStateItKeeps)
{
    UndoWorld w;
    auto& p = *w.f.p;
    juce::MemoryBlock manyParams;
    p.lanes[1].plugin->getStateInformation (manyParams);
    const auto heavy = manyParams.getSize(); // Fixture Many Params

    w.f->browser.open (1);
    w.f->browser.rows = { describeBundle (QF_FIXTURE_GAIN) };
    w.f->browser.choose (0);
    settle (p);
    ASSERT_EQ (p.laneName (1), "Fixture Gain");
    ASSERT_TRUE (p.history.canUndo());
    EXPECT_EQ (p.history.undoName(), "Load Fixture Gain");
    EXPECT_GE (p.history.sizeInBytes(), heavy);

    // Undone, its size grows by the chosen plugin's side; redone, it stays one action.
    w.f->undo();
    settle (p);
    EXPECT_EQ (p.laneName (1), "Fixture Many Params");
    EXPECT_GE (p.history.sizeInBytes(), heavy);
    w.f->redo();
    settle (p);

    const auto budget = p.history.sizeInBytes() + 10;
    p.history.setMemoryBudget ((int) budget);
    click (w.f->grid, cell (*w.f, 0, 3));
    EXPECT_EQ (p.history.numActions(), 1);
    EXPECT_NE (p.history.undoName(), "Load Fixture Gain");
    EXPECT_FALSE (p.history.undoNames().contains ("Load Fixture Gain")) << p.history.undoNames().joinIntoString (", ");
}

// Undone before its plugin arrives, a load is called off: the plugin never lands, not even in a
// lane that an earlier undo took away; redo asks for it again.
TEST (Undo, ALoadUndoneInFlightIsCalledOffAndRedoneAgain)
{
    EditorFixture f;
    auto& p = *f.p;
    p.history.clear();

    {
        const qf::EditHistory::Scope addLane (p.history, { "Add lane" });
        p.numLanes = 2;
    }

    p.history.load (1, describeBundle (QF_FIXTURE_GAIN), "Load Fixture Gain");
    ASSERT_EQ (p.lanes[1].plugin, nullptr) << "the load arrives later";
    EXPECT_TRUE (p.history.undo());
    EXPECT_TRUE (p.history.undo());
    EXPECT_EQ (p.numLanes.load(), 1);

    runMessageLoop (1000);
    EXPECT_EQ (p.lanes[1].plugin, nullptr);
    EXPECT_FALSE (documentOf (p).contains ("Fixture Gain"));

    f->redo();
    f->redo();
    ASSERT_TRUE (pumpUntil ([&]
                            { return p.laneName (1) == "Fixture Gain"; }));
    EXPECT_EQ (p.numLanes.load(), 2);

    // Arrived, the load is undone as any other.
    f->undo();
    settle (p);
    EXPECT_EQ (p.lanes[1].plugin, nullptr);
}

// A knob held while the editor closes: the gesture ends with it, so the change is an edit of its
// own, Ctrl+Z works in the next editor and later knob moves are not merged into it.
TEST (Undo, ClosingTheEditorEndsAGestureLeftOpen)
{
    EditorFixture f;
    auto& p = *f.p;
    auto* pan = p.apvts.getParameter (qf::lid (0, "pan"));
    pan->beginChangeGesture();
    pan->setValueNotifyingHost (0.9f);
    ASSERT_TRUE (p.history.editInProgress());

    f.close();
    EXPECT_FALSE (p.history.editInProgress());
    ASSERT_EQ (p.history.numActions(), 1);
    EXPECT_EQ (p.history.undoName(), "Change Lane 1 Pan");

    f.open();
    f.tick();
    turn (f->laneKnobs[4], 40.0f);
    EXPECT_EQ (p.history.numActions(), 2);
    f->undo();
    f->undo();
    EXPECT_EQ (pan->getValue(), pan->getDefaultValue());
}

// Keys reach the editor as the window system delivers them, after a click in the editor.
TEST (Undo, CtrlZUndoesCtrlShiftZAndCtrlYRedoOtherKeysGoOnToTheHost)
{
    if (! OnScreen::available())
        GTEST_SKIP() << "keys need a window: run under xvfb-run -a";

    EditorFixture f;
    auto& e = *f;
    auto& p = *f.p;
    OnScreen screen (e);
    const auto at = cell (e, 0, 4).toInt();
    screen.click (e.grid, at);
    ASSERT_EQ (p.patterns[0].steps[0].load(), 1u << 4);

    using juce::ModifierKeys;
    const juce::KeyPress undoKey ('z', ModifierKeys::ctrlModifier, 0), redoKey ('z', ModifierKeys::ctrlModifier | ModifierKeys::shiftModifier, 0),
        redoY ('y', ModifierKeys::ctrlModifier, 0);

    EXPECT_TRUE (screen.key (undoKey));
    EXPECT_EQ (p.patterns[0].steps[0].load(), 0u);
    EXPECT_TRUE (screen.key (redoKey));
    EXPECT_EQ (p.patterns[0].steps[0].load(), 1u << 4);
    EXPECT_TRUE (screen.key (undoKey));
    EXPECT_TRUE (screen.key (redoY));
    EXPECT_EQ (p.patterns[0].steps[0].load(), 1u << 4);

    // A button clicked last keeps no keys: the host's space bar is the host's.
    screen.click (e.bypassButton, e.bypassButton.getLocalBounds().getCentre());
    const bool bypass = e.bypassButton.getToggleState();
    EXPECT_FALSE (screen.key (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (screen.key (juce::KeyPress ('a', {}, 'a')));
    runMessageLoop (20);
    EXPECT_EQ (e.bypassButton.getToggleState(), bypass);
    EXPECT_TRUE (screen.key (undoKey)) << "undo still works from a button";
    EXPECT_NE (e.bypassButton.getToggleState(), bypass);
}

// The history is the processor's: a new editor undoes what the last one did. A state the host
// restores is not the user's edit and leaves nothing to undo into.
TEST (Undo, TheHistoryOutlivesTheEditorAndAHostRestoreClearsIt)
{
    EditorFixture f;
    auto& p = *f.p;
    const auto start = stateOf (p);
    click (f->grid, cell (*f, 0, 3));
    f->patternMenuChosen (0, 3);
    ASSERT_EQ (p.history.numActions(), 2);

    f.close();
    f.open();
    ASSERT_TRUE (p.history.canUndo());
    EXPECT_TRUE (entriesOf (f->settingsMenu())[0].enabled);
    EXPECT_EQ (entriesOf (f->settingsMenu())[0].text, "Undo Clear pattern");
    f->undo();
    EXPECT_EQ (p.patterns[0].steps[0].load(), 1u << 3);
    f->undo();
    EXPECT_EQ (stateOf (p), start);
    EXPECT_EQ (entriesOf (f->settingsMenu())[1].text, "Redo Paint steps");
    EXPECT_FALSE (entriesOf (f->settingsMenu())[0].enabled);
    f->redo();

    p.setStateInformation (start.getData(), (int) start.getSize());
    EXPECT_FALSE (p.history.canUndo());
    EXPECT_FALSE (p.history.canRedo());
    EXPECT_EQ (entriesOf (f->settingsMenu())[0].text, "Undo");
    EXPECT_FALSE (entriesOf (f->settingsMenu())[0].enabled);

    // A host restoring from another thread: nothing is offered from then on.
    click (f->grid, cell (*f, 0, 7));
    ASSERT_TRUE (p.history.canUndo());
    std::thread host ([&]
                      { p.setStateInformation (start.getData(), (int) start.getSize()); });
    host.join();
    EXPECT_FALSE (p.history.canUndo());
    EXPECT_FALSE (p.history.undo());
    EXPECT_EQ (p.history.numActions(), 0);
}

// Undoing back to what was loaded takes the modified mark away; redoing puts it back. Undoing
// a preset load returns to the state before it, with its own mark.
TEST (Undo, TheModifiedMarkFollows)
{
    if (! OnScreen::available())
        GTEST_SKIP() << "dialogs need a display: run under xvfb-run -a";

    UndoWorld w;
    auto& e = *w.f;
    auto& p = *w.f.p;
    auto label = [&]
    {
        w.f.tick (6);
        return e.presetBar.presetButton.getButtonText();
    };

    ASSERT_EQ (label(), "Untitled");
    e.randomizePattern();
    EXPECT_EQ (label(), "Untitled *");
    e.undo();
    EXPECT_EQ (label(), "Untitled");
    e.redo();
    EXPECT_EQ (label(), "Untitled *");

    ASSERT_TRUE (e.presetBar.loadPresetFile (w.preset));
    settle (p);
    EXPECT_EQ (label(), "Other");
    e.laneMenuChosen (0, 21);
    EXPECT_EQ (label(), "Other *");
    e.undo();
    EXPECT_EQ (label(), "Other");

    // Back before the preset: the randomized state, still unsaved; its plugins come back.
    e.undo();
    settle (p);
    EXPECT_EQ (label(), "Untitled *");
    EXPECT_EQ (p.laneName (2), "ZamComp");

    // A lane's knob turned is named by the lane and the plugin it holds.
    const auto mix = p.apvts.getParameter (qf::lid (2, "mix"))->getParameterIndex();
    EXPECT_EQ (p.history.changeName (mix), "Lane 3 (ZamComp) Mix");
    EXPECT_EQ (p.history.changeName (p.apvts.getParameter (qf::ids::swing)->getParameterIndex()), "Swing");
    e.undo();
    settle (p);
    EXPECT_EQ (label(), "Untitled");
    e.redo();
    e.redo();
    settle (p);
    EXPECT_EQ (label(), "Other");
}

// A plugin chosen in the browser over another: undo brings the earlier plugin back with its own
// state and links; redo the chosen one with what it was set to.
TEST (Undo, ChoosingAPluginIsUndoneToThePluginBefore)
{
    if (! OnScreen::available())
        GTEST_SKIP() << "dialogs need a display: run under xvfb-run -a";

    UndoWorld w;
    auto& e = *w.f;
    auto& p = *w.f.p;
    const auto start = documentOf (p);

    e.browser.open (2);
    e.browser.rows = { describeBundle (QF_FIXTURE_GAIN) };
    e.browser.choose (0);
    ASSERT_TRUE (pumpUntil ([&]
                            { return p.laneName (2) == "Fixture Gain"; }));
    p.setParam (qf::kid (2, 0), 0.7f);
    const auto chosen = documentOf (p);
    EXPECT_EQ (p.history.undoName(), "Load Fixture Gain");

    e.undo();
    settle (p);
    EXPECT_EQ (p.laneName (2), "ZamComp");
    EXPECT_SAME_DOCUMENT (documentOf (p), start);
    e.redo();
    settle (p);
    EXPECT_SAME_DOCUMENT (documentOf (p), chosen);
}
