/*
 * Drives an editor and its processor by hand-run ticks and checks two things: when the preset
 * button carries its " *" mark, and what the pattern keys, their menu and the randomize and clear
 * actions do to pattern data. Tests edit the processor's fields, the parameters or a hosted
 * plugin, let ticks pass, then read the outcome from button text, button properties and the
 * patterns. Order matters in the mark tests: baselines come first, then the grace period has to
 * run out, and only then can an edit show. Work that travels by message needs the message loop run
 * as well, since a tick alone does not deliver it.
 */
#include "EditorKit.h"
#include "tools/CatalogueKit.h"

using namespace qftest;

namespace
{
// Empties the preset folder at both ends of a test, so presetFiles()[0] is the preset that the
// test itself saved and nothing is left for the next one.
struct ChangeFixture : EditorFixture
{
    ChangeFixture()
    {
        p->presetFolder().deleteRecursively();
        tick(); // the first tick takes the baselines
    }

    // This body runs before the base class is destroyed, so p can still be used here.
    ~ChangeFixture() { p->presetFolder().deleteRecursively(); }

    bool marked() { return editor->presetBar.presetButton.getButtonText().endsWith (" *"); }

    // Enough ticks for a full change-detection step, and for the grace period after a load.
    void settle() { tick (6); }
    // The six extra ticks match settle(), so a full detection step follows the end of the grace
    // period.
    void outlastGrace() { tick (ChangeTracker::graceLength + 6); }

    // The default covers a key whose property was never set: it counts as having no steps.
    bool hasSteps (int key) { return (bool) editor->patternButtons[(size_t) key].getProperties().getWithDefault ("hasSteps", false); }
};
} // namespace

TEST (ChangeDetection, EachKindOfEditMarksTheStateAndUndoingItClearsTheMark)
{
    ChangeFixture f;
    auto& p = *f.p;
    // Written before the rebaseline, so two lanes belong to the reference state and lane 1, which
    // several rows edit, is in use.
    p.numLanes = 2;
    f->changes.rebaseline();
    f.outlastGrace();

    struct Edit
    {
        const char* what;
        std::function<void()> make, undo;
    };

    const auto knob = qf::kid (1, 3);
    const float knobBefore = f->parameterValue (knob);
    const auto colour = p.colours[1];

    // Each undo must put back exactly the baseline value, because the rows share one fixture and
    // the next row starts from what this one leaves. The lambdas capture by reference, so they
    // rely on the locals above outliving the table.
    const Edit edits[] = {
        { "a step", [&]
          { p.patterns[4].steps[1] = 0x10u; },
          [&]
          { p.patterns[4].steps[1] = 0u; } },
        { "a curve value", [&]
          { p.patterns[0].curve[0][7] = 0.8f; },
          [&]
          { p.patterns[0].curve[0][7] = 0.5f; } },
        { "a knob", [&]
          { f->setParameterValue (knob, 0.7f); },
          [&]
          { f->setParameterValue (knob, knobBefore); } },
        { "a lane parameter", [&]
          { f->setParameterValue (qf::lid (1, "mix"), 0.25f); },
          [&]
          { f->setParameterValue (qf::lid (1, "mix"), 1.0f); } },
        { "a global parameter", [&]
          { f->setParameterValue (qf::ids::swing, 0.3f); },
          [&]
          { f->setParameterValue (qf::ids::swing, 0.0f); } },
        { "the lane count", [&]
          { p.numLanes = 3; },
          [&]
          { p.numLanes = 2; } },
        { "a colour", [&]
          { p.colours[1] = 0xff123456u; },
          [&]
          { p.colours[1] = colour; } },
        { "a knob link", [&]
          { p.lanes[1].knobParam[2] = 5; },
          [&]
          { p.lanes[1].knobParam[2] = -1; } },
        { "a lane's plugin", [&]
          { installPlugin (p, 1, std::make_unique<FakeInstance> ("Echo")); },
          [&]
          { p.unloadPlugin (1); } },
    };

    for (const auto& edit : edits)
    {
        // Stops the test if the previous row left a mark, since the expectation after make() would
        // then pass without proving anything.
        ASSERT_FALSE (f.marked()) << edit.what;
        edit.make();
        f.settle();
        EXPECT_TRUE (f.marked()) << edit.what;
        edit.undo();
        f.settle();
        EXPECT_FALSE (f.marked()) << edit.what << " undone";
    }
}

TEST (ChangeDetection, LoadingSavingAndClearingStartFromAnUnmarkedState)
{
    ChangeFixture f;
    auto& p = *f.p;

    // The order is part of the test: saving creates the file "One", which the loading row then
    // opens, and clearing comes last so that the name can be checked after the loop.
    const std::pair<const char*, std::function<void()>> actions[] = {
        { "saving", [&]
          { f->presetBar.savePresetAs(); f->dialog->getTextEditor ("name")->setText ("One"); f->presetBar.presetNameChosen (1); } },
        { "loading", [&]
          { ASSERT_TRUE (f->presetBar.loadPresetFile (p.presetFiles()[0])); } },
        { "stepping, the changes discarded", [&]
          { f->presetBar.stepPreset (1); answerDialog (*f, "Discard"); } },
        { "clearing, the changes discarded", [&]
          { f->presetBar.clearEverything(); answerDialog (*f, "Discard"); } },
    };

    for (const auto& [what, action] : actions)
    {
        // Adding one gives a mask that differs from whatever the previous action left, even at the
        // highest value, where the unsigned sum wraps to 0.
        p.patterns[0].steps[0] = p.patterns[0].steps[0].load() + 1u;
        f.settle();
        ASSERT_TRUE (f.marked()) << what;
        action();
        EXPECT_FALSE (f.marked()) << what;
        // The second check catches a mark that would only appear once detection resumes after the
        // grace period.
        f.outlastGrace();
        EXPECT_FALSE (f.marked()) << what << ", a second later";
    }

    EXPECT_EQ (f->presetBar.presetButton.getButtonText(), "Untitled");
}

TEST (ChangeDetection, KnobsSettlingAfterALoadDoNotCountButLaterMovesDo)
{
    ChangeFixture f;
    auto& p = *f.p;
    ASSERT_TRUE (p.savePreset ("Settled"));
    const auto knob = qf::kid (0, 0);

    // Loads through the processor, not the preset bar, so the editor has to notice the restore on
    // its own tick.
    ASSERT_TRUE (p.loadPreset (p.presetFiles()[0]));
    f.tick(); // the restore is seen: baselines taken, the grace period opens

    // A plugin finishing its load reports its values back into the knobs and gets a new instance.
    f.tick (20);
    f->setParameterValue (knob, 0.9f);
    installPlugin (p, 0, std::make_unique<FakeInstance> ("Late"));
    f.tick (20);
    EXPECT_FALSE (f.marked());

    // A change message during the grace period restarts it.
    f->changeListenerCallback (&p);
    // By now 40 ticks of the first grace period are used, so these bring it to graceLength + 30,
    // past its end. The restarted one still has 10 ticks left, so the knob move below falls inside
    // it.
    f.tick (ChangeTracker::graceLength - 10);
    f->setParameterValue (knob, 0.4f);
    // When the grace period ends, 0.4 has become part of the baseline, which is why returning to
    // 0.4 further down clears the mark.
    f.outlastGrace();
    EXPECT_FALSE (f.marked());

    // Afterwards a knob move shows within 96 ms, and moving it back exactly clears it again.
    f->setParameterValue (knob, 0.6f);
    f.settle();
    EXPECT_TRUE (f.marked());
    f->setParameterValue (knob, 0.4f);
    f.settle();
    EXPECT_FALSE (f.marked());
}

TEST (PatternKeys, CopyPasteAndClearWholePatterns)
{
    ChangeFixture f;
    auto& p = *f.p;
    // A fixed seed gives the same pattern data on every run, so a failure can be repeated.
    juce::Random random (7);

    for (size_t l = 0; l < (size_t) qf::maxLanes; ++l)
    {
        p.patterns[0].steps[l] = (juce::uint32) random.nextInt();
        p.patterns[0].starts[l] = (juce::uint32) random.nextInt();

        for (auto& value : p.patterns[0].curve[l])
            value = random.nextFloat();
    }

    // Paste is offered only once something was copied.
    auto entries = entriesOf (f->patternMenu());
    ASSERT_EQ (entries.size(), 3u);
    EXPECT_EQ (entries[1].text, "Paste");
    EXPECT_FALSE (entries[1].enabled);

    // The second argument is the menu choice: 1 copies, 2 pastes and 3 clears. Entries are indexed
    // from 0, so Paste is entries[1] but choice 2.
    f->patternMenuChosen (0, 1);
    EXPECT_TRUE (entriesOf (f->patternMenu())[1].enabled);
    p.patterns[0].steps[3] = 0u; // the clipboard holds a copy, not a view
    f->patternMenuChosen (5, 2);

    for (size_t l = 0; l < (size_t) qf::maxLanes; ++l)
    {
        // Lane 3 was emptied in the source after the copy, so the two patterns differ there on
        // purpose; the check after the loop covers it.
        if (l != 3)
        {
            EXPECT_EQ (p.patterns[5].steps[l].load(), p.patterns[0].steps[l].load()) << l;
        }

        EXPECT_EQ (p.patterns[5].starts[l].load(), p.patterns[0].starts[l].load()) << l;

        for (size_t k = 0; k < (size_t) qf::numSteps; ++k)
            ASSERT_EQ (p.patterns[5].curve[l][k].load(), p.patterns[0].curve[l][k].load()) << l << "/" << k;
    }

    EXPECT_NE (p.patterns[5].steps[3].load(), 0u);

    f->patternMenuChosen (5, 3);
    for (size_t l = 0; l < (size_t) qf::maxLanes; ++l)
        EXPECT_EQ (p.patterns[5].steps[l].load(), 0u);

    // A new window has an empty clipboard.
    f.close();
    f.open();
    EXPECT_FALSE (entriesOf (f->patternMenu())[1].enabled);
}

TEST (PatternKeys, RandomRunsAreOneToFourStepsLong)
{
    juce::Random random (2024);
    int longest = 0;

    for (int trial = 0; trial < 2000; ++trial)
    {
        const auto mask = QuillfernEditor::randomStepMask (random);
        int run = 0;

        // The loop goes one past the last step, where run drops to 0. The range test comes first,
        // so the mask is never shifted by numSteps. For example, 0xf0 counts 1, 2, 3, 4 over bits
        // 4 to 7 and passes, while 0x1f0 reaches 5 at bit 8 and fails.
        for (int k = 0; k <= qf::numSteps; ++k)
        {
            if (k < qf::numSteps && (mask >> k) & 1u)
                ++run;
            else
                run = 0;

            ASSERT_LE (run, 4) << std::hex << mask;
            longest = std::max (longest, run);
        }
    }

    // Shows that runs of four do occur, so the limit above is reached and not merely respected by
    // shorter runs.
    EXPECT_EQ (longest, 4);
}

TEST (PatternKeys, RandomizeAndClearTouchOnlyTheCurrentPatternsLanesInUse)
{
    ChangeFixture f;
    auto& p = *f.p;
    p.numLanes = 3;
    p.currentPattern = 2;

    // Gives every lane known non-zero values, so a lane that should be left alone can be told from
    // one that was reset.
    for (size_t l = 0; l < (size_t) qf::maxLanes; ++l)
    {
        p.patterns[2].starts[l] = 0xffu;
        p.patterns[2].steps[l] = 0x0f0f0f0fu;
        p.patterns[1].steps[l] = 0x1u;
    }

    bool anyStep = false;

    // A random result may leave both lanes empty, so up to five attempts are made before that
    // counts as a failure.
    for (int attempt = 0; attempt < 5 && ! anyStep; ++attempt)
    {
        f->randomizePattern();
        anyStep = p.patterns[2].steps[0].load() != 0 || p.patterns[2].steps[1].load() != 0;
    }

    EXPECT_TRUE (anyStep);

    for (size_t l = 0; l < (size_t) qf::maxLanes; ++l)
    {
        // Randomizing resets the starts of lanes 0 to 2, and the lanes beyond numLanes keep their
        // 0xff.
        EXPECT_EQ (p.patterns[2].starts[l].load(), l < 3 ? 0u : 0xffu) << l;
        if (l >= 3)
        {
            EXPECT_EQ (p.patterns[2].steps[l].load(), 0x0f0f0f0fu) << l;
        }

        EXPECT_EQ (p.patterns[1].steps[l].load(), 0x1u) << l;
    }

    // triggerClick() posts the click as a message, so the pattern is cleared only once the message
    // loop has run.
    f->clearButton.triggerClick();
    runMessageLoop (20);
    EXPECT_EQ (p.patterns[2].steps[0].load(), 0u);
    EXPECT_EQ (p.patterns[1].steps[0].load(), 0x1u);
}

TEST (PatternKeys, StepDotsFollowEveryPatternOfTheLanesInUse)
{
    ChangeFixture f;
    auto& p = *f.p;
    p.numLanes = 2;
    p.patterns[3].curve[1][9] = 0.75f; // a curve value alone counts
    p.patterns[6].steps[0] = 0x100u;
    p.patterns[8].steps[5] = 0x1u; // a lane not in use does not
    f.settle();

    for (int key = 0; key < qf::numPatterns; ++key)
        EXPECT_EQ (f.hasSteps (key), key == 3 || key == 6) << key;

    p.patterns[3].curve[1][9] = 0.5f;
    // Six lanes bring lane index 5 into use, so key 8 gains its dot without any change to its
    // pattern, while key 3 loses its dot because its curve value is back at 0.5.
    p.numLanes = 6;
    f.settle();
    EXPECT_FALSE (f.hasSteps (3));
    EXPECT_TRUE (f.hasSteps (8));

    // A click selects the key's pattern, and the key lights from the processor's field.
    f->patternButtons[8].triggerClick();
    runMessageLoop (20);
    EXPECT_EQ (p.currentPattern.load(), 8);
    f.tick();
    EXPECT_TRUE (f->patternButtons[8].getToggleState());
    EXPECT_FALSE (f->patternButtons[0].getToggleState());
    EXPECT_EQ (f->patternButtons[3].getTooltip(), "Pattern D#. MIDI note D# selects it. Right-click to copy or paste.");
}

//==============================================================================
// A control moved in the plugin's own window is an edit like any other; its meters are not.
TEST (ChangeDetection, EditsInAPluginsOwnWindowMarkTheStateButItsMetersDoNot)
{
    ChangeFixture f;
    auto& p = *f.p;
    p.numLanes = 2;
    ASSERT_TRUE (loadAndWait (p, 0, describeBundle (QF_FIXTURE_MANY_PARAMS)));
    ASSERT_TRUE (loadAndWait (p, 1, describeBundle (QF_FIXTURE_GAIN)));
    runMessageLoop (50);
    // Taken after both plugins are in, so that their arrival is part of the reference state and
    // not an edit.
    f->changes.rebaseline();
    f.outlastGrace();
    ASSERT_FALSE (f.marked());

    auto hosted = [&] (int lane, const juce::String& name) -> juce::AudioProcessorParameter&
    {
        const auto& plugin = *p.lanes[(size_t) lane].plugin;
        return *plugin.getParameters()[parameterIndex (plugin, name)];
    };

    struct Case
    {
        const char* what;
        int lane;
        const char* parameter;
        bool marks;
    };

    const Case cases[] = {
        { "a control no knob is linked to", 0, "P20", true },
        { "the last control", 0, "P97", true },
        { "a meter", 1, "Meter", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& param = hosted (c.lane, c.parameter);
        // With no knob linked, the mark cannot come from a knob's value; the change has to be seen
        // on the hosted parameter itself.
        ASSERT_EQ (knobFor (p.lanes[(size_t) c.lane], param.getParameterIndex()), -1);
        const float before = param.getValue();

        // Picks the target on the far side of the middle, so the move is at least 0.3: from 0.5 it
        // goes to 0.8, from 0.6 to 0.2.
        param.setValueNotifyingHost (before > 0.5f ? 0.2f : 0.8f); // as the plugin's window does
        runMessageLoop (20);
        f.settle();
        EXPECT_EQ (f.marked(), c.marks);

        param.setValueNotifyingHost (before);
        runMessageLoop (20);
        f.settle();
        EXPECT_FALSE (f.marked()) << "moved back";
    }
}

// The grace after a preset load lasts until the plugins it loads are in, however long they take.
TEST (ChangeDetection, PluginsThatLoadLongerThanTheGraceDoNotMarkAPreset)
{
    ChangeFixture f;
    auto& p = *f.p;
    ASSERT_TRUE (loadAndWait (p, 0, describeBundle (QF_FIXTURE_GAIN)));
    ASSERT_TRUE (p.savePreset ("Slow"));
    const auto generation = p.lanes[0].loadGeneration.load();

    // The preset is restored, but its plugin takes longer than a second to come: no message
    // is handled while the refresh ticks on.
    ASSERT_TRUE (f->presetBar.loadPresetFile (p.presetFiles()[0]));
    // Twice the grace length would outlast a grace period that only counted ticks, so the pending
    // load must be what holds it open.
    f.tick (ChangeTracker::graceLength * 2);
    // One step up from the value read before the load shows that the restore has begun its own
    // load, while restoreLoadsPending() shows that it has not finished.
    EXPECT_EQ (p.lanes[0].loadGeneration.load(), generation + 1) << "the restore's load has not started yet";
    EXPECT_TRUE (p.restoreLoadsPending());

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! p.restoreLoadsPending(); }));
    runMessageLoop (50);
    // Nothing pending does not by itself show that a plugin arrived, so the instance is checked
    // before the mark is judged.
    ASSERT_NE (p.lanes[0].plugin, nullptr);
    f.outlastGrace();
    EXPECT_FALSE (f.marked());

    // After it, an edit marks the state as before.
    f->setParameterValue (qf::kid (0, 0), 0.9f);
    f.settle();
    EXPECT_TRUE (f.marked());
}
