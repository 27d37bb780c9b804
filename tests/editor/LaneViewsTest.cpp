#include "editor/EditorKit.h"
#include "engine/Modulation.h"

using namespace qftest;

namespace
{
// The middle of step column k in lane row `lane` of the grid.
juce::Point<float> cell (GridView& grid, int lane, int k)
{
    return { ((float) k + 0.5f) * grid.columnWidth(), (float) (GridView::rowsTop + lane * 30 + 15) };
}

juce::Point<float> loopBar (GridView& grid, float step) { return { step * grid.columnWidth(), 5.0f }; }

juce::uint32 bits (std::initializer_list<int> steps)
{
    juce::uint32 mask = 0;

    for (int k : steps)
        mask |= 1u << k;

    return mask;
}

juce::uint32 bitRange (int lo, int hi)
{
    juce::uint32 mask = 0;

    for (int k = lo; k <= hi; ++k)
        mask |= 1u << k;

    return mask;
}

struct GridFixture : EditorFixture
{
    GridFixture() { p->numLanes = 3; }

    GridView& grid() { return editor->grid; }
    juce::uint32 steps (int lane) { return p->patterns[(size_t) p->currentPattern.load()].steps[(size_t) lane].load(); }
    juce::uint32 starts (int lane) { return p->patterns[(size_t) p->currentPattern.load()].starts[(size_t) lane].load(); }

    void setMasks (int lane, juce::uint32 s, juce::uint32 t)
    {
        p->patterns[(size_t) p->currentPattern.load()].steps[(size_t) lane] = s;
        p->patterns[(size_t) p->currentPattern.load()].starts[(size_t) lane] = t;
    }

    float loopValue (const char* id) { return p->apvts.getRawParameterValue (id)->load(); }
};
} // namespace

//==============================================================================
TEST (GridView, DragPaintsExactlyTheCellsItCrossesAndDraggingBackRestores)
{
    GridFixture f;
    f.setMasks (1, bits ({ 0, 1, 10 }), bits ({ 0 }));
    auto& grid = f.grid();

    // Press on step 3, drag to step 7: one segment 3..7, apart from the step after it.
    grid.mouseDown (mouseAt (grid, cell (grid, 1, 3)));
    EXPECT_EQ (f->selectedLane, 1);

    for (int k : { 4, 5, 6, 7 })
        grid.mouseDrag (mouseAt (grid, cell (grid, 1, k), juce::ModifierKeys::leftButtonModifier, cell (grid, 1, 3), true));

    EXPECT_EQ (f.steps (1), bits ({ 0, 1, 10 }) | bitRange (3, 7));
    EXPECT_EQ (f.starts (1), bits ({ 0, 3 }));

    // Dragging back over the press column leaves only the pressed step and restores the rest.
    grid.mouseDrag (mouseAt (grid, cell (grid, 1, 3), juce::ModifierKeys::leftButtonModifier, cell (grid, 1, 3), true));
    EXPECT_EQ (f.steps (1), bits ({ 0, 1, 3, 10 }));

    // ... and to the left the range runs the other way.
    grid.mouseDrag (mouseAt (grid, cell (grid, 1, 1), juce::ModifierKeys::leftButtonModifier, cell (grid, 1, 3), true));
    grid.mouseUp (mouseAt (grid, cell (grid, 1, 1), {}, cell (grid, 1, 3), true));
    EXPECT_EQ (f.steps (1), bits ({ 0, 1, 2, 3, 10 }));
    EXPECT_EQ (f.starts (1), bits ({ 0, 1 })) << "the painted run 1..3 is one segment of its own";
    EXPECT_EQ (f.steps (0), 0u) << "other lanes untouched";
    EXPECT_EQ (f.steps (2), 0u);

    // A drag beyond the grid's right edge paints up to the last step; pressed on a lit cell it erases.
    grid.mouseDown (mouseAt (grid, cell (grid, 1, 2)));
    grid.mouseDrag (mouseAt (grid, { grid.getWidth() + 50.0f, cell (grid, 1, 2).y }, juce::ModifierKeys::leftButtonModifier, cell (grid, 1, 2), true));
    grid.mouseUp (mouseAt (grid, cell (grid, 1, 31), {}, cell (grid, 1, 2), true));
    EXPECT_EQ (f.steps (1), bits ({ 0, 1 }));
}

TEST (GridView, ClicksMakeSegmentsAndRightClickErasesOne)
{
    GridFixture f;
    auto& grid = f.grid();

    // An off step between two runs: three segments.
    f.setMasks (0, bitRange (2, 4) | bitRange (6, 8), bits ({ 2, 6 }));
    click (grid, cell (grid, 0, 5));
    EXPECT_EQ (f.steps (0), bitRange (2, 8));
    EXPECT_EQ (GridView::segmentAt (f.steps (0), f.starts (0), 3), juce::Range<int> (2, 4));
    EXPECT_EQ (GridView::segmentAt (f.steps (0), f.starts (0), 5), juce::Range<int> (5, 5));
    EXPECT_EQ (GridView::segmentAt (f.steps (0), f.starts (0), 7), juce::Range<int> (6, 8));

    // An on step in the middle of a segment: it goes off, the rest after it starts anew.
    f.setMasks (0, bitRange (10, 15), bits ({ 10 }));
    click (grid, cell (grid, 0, 12));
    EXPECT_EQ (f.steps (0), bitRange (10, 15) & ~bits ({ 12 }));
    EXPECT_EQ (GridView::segmentAt (f.steps (0), f.starts (0), 14), juce::Range<int> (13, 15));

    // A right click erases the whole segment under it and nothing else, even a touching one.
    f.setMasks (0, bitRange (2, 9), bits ({ 2, 6 }));
    click (grid, cell (grid, 0, 3), juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (f.steps (0), bitRange (6, 9));
    EXPECT_EQ (f.starts (0), bits ({ 6 }));

    // A right click on an off step changes nothing; a press below the last lane does nothing.
    click (grid, cell (grid, 0, 20), juce::ModifierKeys::rightButtonModifier);
    click (grid, cell (grid, 5, 20));
    EXPECT_EQ (f.steps (0), bitRange (6, 9));
}

// The loop bar gives the processor the range it shows, dragged either way.
TEST (GridView, LoopHandlesInBothDirections)
{
    GridFixture f;
    auto& grid = f.grid();
    auto dragBar = [&] (float from, float to)
    {
        grid.mouseDown (mouseAt (grid, loopBar (grid, from)));
        grid.mouseDrag (mouseAt (grid, loopBar (grid, to), juce::ModifierKeys::leftButtonModifier, loopBar (grid, from), true));
        grid.mouseUp (mouseAt (grid, loopBar (grid, to), {}, loopBar (grid, from), true));
    };

    dragBar (0.0f, 8.5f); // the start edge to step 9
    EXPECT_EQ (f.loopValue ("loopStart"), 9.0f);
    dragBar (32.0f, 20.5f); // the end edge to step 21
    EXPECT_EQ (f.loopValue ("loopEnd"), 21.0f);
    dragBar (8.0f, 30.5f); // the start edge cannot pass the end
    EXPECT_EQ (f.loopValue ("loopStart"), 21.0f);
    dragBar (21.0f, 2.5f); // nor the end the start
    EXPECT_EQ (f.loopValue ("loopEnd"), 21.0f);

    // The whole loop keeps its length against either end.
    f.p->setParam ("loopStart", 5.0f);
    f.p->setParam ("loopEnd", 12.0f);
    dragBar (8.5f, 31.5f);
    EXPECT_EQ (f.loopValue ("loopStart"), 25.0f);
    EXPECT_EQ (f.loopValue ("loopEnd"), 32.0f);
    dragBar (28.5f, 0.5f);
    EXPECT_EQ (f.loopValue ("loopStart"), 1.0f);
    EXPECT_EQ (f.loopValue ("loopEnd"), 8.0f);

    // A start above the end shows the range between them; its left edge moves the start.
    f.p->setParam ("loopStart", 20.0f);
    f.p->setParam ("loopEnd", 5.0f);
    dragBar (4.0f, 2.5f);
    EXPECT_EQ (f.loopValue ("loopStart"), 3.0f);
    EXPECT_EQ (f.loopValue ("loopEnd"), 5.0f);
}

#ifdef QF_FIXTURE_GAIN
// A step painted in the grid is heard at the next block: the lane's plugin (the identity plugin
// turned down by 24 dB) runs where the step is on and the dry signal passes where it is off.
TEST (GridView, APaintedStepIsHeard)
{
    GridFixture f;
    auto& p = *f.p;
    p.numLanes = 1;
    ASSERT_TRUE (loadAndWait (p, 0, describeBundle (QF_FIXTURE_GAIN)));
    auto* gain = p.lanes[0].plugin->getParameters()[0];
    gain->setValueNotifyingHost (0.0f); // the bottom of its -24 to 24 dB range
    p.mapKnob (0, 0, -1);
    runMessageLoop (50);

    // Step 2 at 1/16 and 120 bpm, at 48 kHz: samples 12000 to 17999 of the bar.
    auto levelAtStep = [&] (int step)
    {
        f.p.playHead.set (120.0, 0.25 * step + 0.05, true);
        auto buffer = makeBuffer (512, [] (int, int)
                                  { return 0.5f; });
        f.p.process (buffer);
        buffer.clear (0, 0, 256); // the gate envelope rises over the first samples
        return buffer.getMagnitude (0, 256, 256);
    };

    for (int i = 0; i < 4; ++i)
        levelAtStep (2);

    EXPECT_NEAR (levelAtStep (2), 0.5f, 0.01f) << "an off step passes the dry signal";
    click (f.grid(), cell (f.grid(), 0, 2));

    for (int i = 0; i < 4; ++i)
        levelAtStep (2);

    EXPECT_NEAR (levelAtStep (2), 0.5f * juce::Decibels::decibelsToGain (-24.0f), 0.01f) << "the painted step runs the plugin";
}
#endif

//==============================================================================
namespace
{
struct LaneListFixture : EditorFixture
{
    LaneList& list() { return editor->laneList; }
    juce::Point<float> name (int lane) { return { 100.0f, (float) (LaneList::headerHeight + lane * 30 + 15) }; }
    juce::Point<float> cross (int lane) { return { (float) list().getWidth() - 40.0f, name (lane).y }; }
};

// What a lane carries with it when it moves.
struct LaneSnapshot
{
    const juce::AudioPluginInstance* plugin;
    float mix;
    juce::uint32 steps;
    juce::uint32 colour;

    bool operator== (const LaneSnapshot& o) const { return plugin == o.plugin && mix == o.mix && steps == o.steps && colour == o.colour; }
};

LaneSnapshot snapshotOf (QuillfernProcessor& p, int lane)
{
    return { p.lanes[(size_t) lane].plugin.get(), p.apvts.getRawParameterValue (qf::lid (lane, "mix"))->load(),
             p.patterns[0].steps[(size_t) lane].load(), p.colours[(size_t) lane] };
}
} // namespace

TEST (LaneList, DragReordersAsTheProcessorMovesLanes)
{
    LaneListFixture f;
    auto& p = *f.p;
    p.numLanes = 4;
    f.tick (40);

    for (int l = 0; l < 4; ++l)
    {
        installPlugin (p, l, std::make_unique<FakeInstance> ("Fake " + juce::String (l)));
        p.setParam (qf::lid (l, "mix"), 0.1f * (float) (l + 1));
        p.patterns[0].steps[(size_t) l] = 0x11u << l;
    }

    std::vector<LaneSnapshot> before;

    for (int l = 0; l < 4; ++l)
        before.push_back (snapshotOf (p, l));

    // The plugin window goes with its lane and is renamed for its new place.
    p.showPluginWindow (0);
    ASSERT_NE (p.lanes[0].window, nullptr);
    EXPECT_EQ (p.lanes[0].window->getName(), "L1 - Fake 0");

    // A press that moves less than 5 pixels is a click: it only selects.
    auto& list = f.list();
    list.mouseDown (mouseAt (list, f.name (0)));
    list.mouseDrag (mouseAt (list, f.name (0).translated (0, 4), juce::ModifierKeys::leftButtonModifier, f.name (0), true));
    list.mouseUp (mouseAt (list, f.name (0).translated (0, 4), {}, f.name (0), true));
    EXPECT_EQ (snapshotOf (p, 0), before[0]);

    // Row 0 dragged onto row 2 lands where moveLane (0, 2) puts it.
    list.mouseDown (mouseAt (list, f.name (0)));

    for (float y : { 20.0f, 40.0f, 60.0f })
        list.mouseDrag (mouseAt (list, f.name (0).translated (0, y), juce::ModifierKeys::leftButtonModifier, f.name (0), true));

    EXPECT_TRUE (list.dragging);
    EXPECT_EQ (list.dropRow, 2);
    list.mouseUp (mouseAt (list, f.name (2), {}, f.name (0), true));
    EXPECT_EQ (list.hoverRow, 2) << "the row under the pointer, not the one the drag started from";

    const std::vector<int> order { 1, 2, 0, 3 };

    for (int l = 0; l < 4; ++l)
        EXPECT_EQ (snapshotOf (p, l), before[(size_t) order[(size_t) l]]) << "lane " << l;

    EXPECT_EQ (f->selectedLane, 2);
    ASSERT_NE (p.lanes[2].window, nullptr);
    EXPECT_EQ (p.lanes[2].window->getName(), "L3 - Fake 0");
    EXPECT_EQ (p.lanes[0].window, nullptr);

    // Far below the list the drop clamps to the last lane.
    list.mouseDown (mouseAt (list, f.name (0)));
    list.mouseDrag (mouseAt (list, { 100.0f, 900.0f }, juce::ModifierKeys::leftButtonModifier, f.name (0), true));
    EXPECT_EQ (list.dropRow, 3);
    list.mouseUp (mouseAt (list, { 100.0f, 900.0f }, {}, f.name (0), true));
    EXPECT_EQ (snapshotOf (p, 3), before[1]);
}

TEST (LaneList, RemovingALaneWithAPluginAsksFirst)
{
    LaneListFixture f;
    auto& p = *f.p;
    p.numLanes = 3;
    f.tick (40);
    installPlugin (p, 1, std::make_unique<FakeInstance> ("Echo"));
    auto& list = f.list();

    // Pressed on the cross and released elsewhere: nothing.
    list.mouseDown (mouseAt (list, f.cross (1)));
    list.mouseUp (mouseAt (list, f.name (1), {}, f.cross (1), true));
    EXPECT_EQ (f->dialog, nullptr);

    click (list, f.cross (1));
    ASSERT_NE (f->dialog, nullptr);
    EXPECT_EQ (f->dialog->getName(), "Remove lane?");
    f->dialog->exitModalState (0);
    runMessageLoop (50);
    EXPECT_EQ (p.numLanes.load(), 3) << "cancelled";
    EXPECT_NE (p.lanes[1].plugin, nullptr);

    click (list, f.cross (1));
    ASSERT_NE (f->dialog, nullptr);
    f->dialog->exitModalState (1);
    runMessageLoop (50);
    EXPECT_EQ (p.numLanes.load(), 2);
    EXPECT_EQ (f->dialog, nullptr);

    // An empty lane goes at once; the last lane cannot go.
    click (list, f.cross (1));
    EXPECT_EQ (p.numLanes.load(), 1);
    click (list, f.cross (0));
    EXPECT_EQ (p.numLanes.load(), 1);
    EXPECT_EQ (list.zoneAt ((int) f.cross (0).x), LaneList::nameZone);
}

// A lane whose plugin is not installed keeps its description and settings for when it is again:
// removing or unloading the lane, or clearing everything, asks first as for a loaded plugin.
TEST (LaneList, ALaneKeepingAMissingPluginAsksBeforeItsSettingsGo)
{
    LaneListFixture f;
    auto& p = *f.p;
    auto& lane = p.lanes[1];

    struct Case
    {
        const char* what;
        std::function<void()> start;
        const char* title;
        std::function<bool()> gone;
    };

    const Case cases[] = {
        { "the lane's cross", [&]
          { click (f.list(), f.cross (1)); },
          "Remove lane?", [&]
          { return p.numLanes.load() == 2; } },
        { "the lane menu's unload", [&]
          { f->laneMenuChosen (1, 22); },
          "Unload plugin?", [&]
          { return p.numLanes.load() == 3 && lane.description.name.isEmpty(); } },
        { "clear everything", [&]
          { f->presetBar.clearEverything(); },
          "Clear everything?", [&]
          { return p.numLanes.load() == 1; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        p.numLanes = 3;
        lane.description.name = "Lost Verb";
        lane.description.fileOrIdentifier = "/nonexistent/Lost Verb.vst3";
        lane.missingState.replaceAll ("abc", 3);
        ASSERT_EQ (p.laneName (1), "missing: Lost Verb");
        ASSERT_TRUE (findEntry (entriesOf (f->laneMenu (1)), "Unload plugin")->enabled);
        f->changes.rebaseline(); // nothing unsaved: the question is about the plugin alone

        c.start();
        ASSERT_NE (f->dialog, nullptr);
        EXPECT_EQ (f->dialog->getName(), juce::String (c.title));
        answerDialog (*f, "Cancel");
        EXPECT_EQ (p.numLanes.load(), 3);
        EXPECT_EQ (lane.description.name, "Lost Verb") << "kept when cancelled";
        EXPECT_EQ (lane.missingState.getSize(), 3u);

        c.start();
        answerDialog (*f, dialogButtons (*f)[0]);
        EXPECT_TRUE (c.gone());
    }
}

// The bottom panel keeps showing its lane when a lane above it goes.
TEST (LaneList, RemovingALaneAboveTheShownOneKeepsItShown)
{
    LaneListFixture f;
    auto& p = *f.p;

    struct Case
    {
        int shown, removed;
        const char* stillShown;
    };

    // Each row starts again from lanes 1 to 4.
    const Case cases[] = {
        { 2, 0, "Lane 3" }, // above: the shown lane moves up one
        { 2, 3, "Lane 3" }, // below: nothing moves
        { 1, 1, "Lane 3" }, // the shown one: the next takes its place
        { 3, 3, "Lane 3" }, // the last one shown: the one above it
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.shown) + " shown, " + juce::String (c.removed) + " removed");
        p.numLanes = 4;

        for (int l = 0; l < 4; ++l)
        {
            p.unloadPlugin (l);
            installPlugin (p, l, std::make_unique<FakeInstance> ("Lane " + juce::String (l + 1)));
        }

        f->selectLane (c.shown);
        f->removeLane (c.removed);
        answerDialog (*f, "Remove");
        runMessageLoop (30); // the change message re-selects as well
        EXPECT_EQ (p.lanes[(size_t) f->selectedLane].plugin->getName(), juce::String (c.stillShown));
    }
}

TEST (LaneList, AddingStopsAtSixteenAndOpensTheBrowser)
{
    LaneListFixture f;
    auto& p = *f.p;
    p.numLanes = 15;
    f.tick (60);
    auto& list = f.list();
    const auto addRow = juce::Point<float> (60.0f, (float) (LaneList::headerHeight + 15 * 30 + 10));

    EXPECT_EQ (list.tooltipAt (addRow.toInt()), "Add a lane for another plugin");
    click (list, addRow);
    EXPECT_EQ (p.numLanes.load(), 16);
    EXPECT_EQ (f->selectedLane, 15);
    EXPECT_TRUE (f->browser.isVisible());
    EXPECT_EQ (f->browser.targetLane, 15);
    f->browser.close();

    // At sixteen there is no add row: the place takes no clicks and shows no tooltip.
    const auto below = juce::Point<float> (60.0f, (float) (LaneList::headerHeight + 16 * 30 + 10));
    EXPECT_EQ (list.rowAt (below.toInt()), -1);
    click (list, below);
    EXPECT_EQ (p.numLanes.load(), 16);
    EXPECT_FALSE (f->browser.isVisible());

    f.tick (60);
    EXPECT_EQ (f->getHeight(), 926);
}

TEST (LaneList, MenuAndTooltips)
{
    LaneListFixture f;
    auto& p = *f.p;
    p.numLanes = 2;
    installPlugin (p, 1, std::make_unique<FakeInstance> ("Echo"));
    p.setParam (qf::lid (1, "parallel"), 1.0f);

    const auto first = entriesOf (f->laneMenu (0));
    const auto second = entriesOf (f->laneMenu (1));
    auto item = [] (const std::vector<MenuEntry>& menu, const char* text)
    { return findEntry (menu, text); };

    ASSERT_NE (item (first, "Load Plugin..."), nullptr);
    EXPECT_FALSE (item (first, "Open Plugin Window")->enabled);
    EXPECT_FALSE (item (first, "Move Up")->enabled);
    EXPECT_TRUE (item (first, "Move Down")->enabled);
    EXPECT_FALSE (item (first, "Alongside the lane above")->enabled);
    EXPECT_FALSE (item (first, "Unload plugin")->enabled);

    ASSERT_NE (item (second, "Swap Plugin..."), nullptr);
    EXPECT_FALSE (item (second, "Move Down")->enabled);
    EXPECT_TRUE (item (second, "Alongside the lane above")->ticked);
    EXPECT_TRUE (item (second, "Remove Lane")->enabled);
    const auto* fill = item (second, "Fill Steps");
    ASSERT_NE (fill, nullptr);
    EXPECT_EQ (fill->submenu[0].text, "Every 1 step");
    EXPECT_EQ (fill->submenu[3].text, "Every 8 steps");
    EXPECT_EQ (fill->submenu[3].id, 38);

    f->laneMenuChosen (1, 34);
    EXPECT_EQ (p.patterns[0].steps[1].load(), 0x11111111u);
    EXPECT_EQ (p.patterns[0].starts[1].load(), 0x11111111u);
    f->laneMenuChosen (1, 41);
    EXPECT_EQ (f->stepsMode (1), 1);

    p.numLanes = 1;
    EXPECT_FALSE (item (entriesOf (f->laneMenu (0)), "Remove Lane")->enabled);
    p.numLanes = 2;

    auto& list = f.list();
    const auto y = (float) (LaneList::headerHeight + 15);
    EXPECT_EQ (list.tooltipAt (juce::Point<float> (10.0f, y).toInt()), "Click: lane on/off. Right-click: colour");
    EXPECT_EQ (list.tooltipAt (juce::Point<float> (list.getWidth() - 10.0f, y).toInt()), "Lane options");
    EXPECT_EQ (list.tooltipAt (juce::Point<float> (list.getWidth() - 40.0f, y).toInt()), "Remove this lane");
    EXPECT_EQ (list.tooltipAt (juce::Point<float> (100.0f, y).toInt()), "Click to load a plugin. Drag to reorder.");
    EXPECT_EQ (list.tooltipAt (juce::Point<float> (100.0f, y + 30.0f).toInt()), "Drag to reorder. Double-click: open plugin");
    EXPECT_EQ (list.tooltipAt (juce::Point<float> (100.0f, 10.0f).toInt()), "");
}

//==============================================================================
TEST (ModCanvas, DrawingStoresTheValuesTheMouseCrossed)
{
    EditorFixture f;
    auto& p = *f.p;
    auto& canvas = f->modCanvas;
    const float colW = (float) canvas.getWidth() / 32.0f;
    const float ph = (float) canvas.getHeight() - 16.0f;
    auto at = [&] (int step, float value)
    { return juce::Point<float> (((float) step + 0.5f) * colW, 8.0f + ph - value * ph); };
    const auto& curve = p.patterns[0].curve[0];

    // Not a step curve: drawing is ignored.
    click (canvas, at (4, 1.0f));
    EXPECT_EQ (curve[4].load(), 0.5f);

    p.setParam (qf::lid (0, "modSrc"), 1.0f);
    click (canvas, at (4, 0.75f));
    EXPECT_NEAR (curve[4].load(), 0.75f, 0.01f);
    EXPECT_EQ (curve[3].load(), 0.5f) << "a click sets exactly one step";
    EXPECT_EQ (curve[5].load(), 0.5f);

    // One fast move from step 2 at the top to step 10 at the bottom: a straight line, no gaps.
    canvas.mouseDown (mouseAt (canvas, at (2, 1.0f)));
    canvas.mouseDrag (mouseAt (canvas, at (10, 0.0f), juce::ModifierKeys::leftButtonModifier, at (2, 1.0f), true));

    for (int k = 2; k <= 10; ++k)
        EXPECT_NEAR (curve[(size_t) k].load(), 1.0f - (float) (k - 2) / 8.0f, 0.01f) << k;

    EXPECT_EQ (curve[11].load(), 0.5f);

    // Beyond the canvas the values clamp.
    canvas.mouseDrag (mouseAt (canvas, { 5000.0f, -300.0f }, juce::ModifierKeys::leftButtonModifier, at (2, 1.0f), true));
    EXPECT_EQ (curve[31].load(), 1.0f);
}

// What the canvas draws for every LFO source lies where the modulation code puts the shape.
TEST (ModCanvas, EachSourceIsDrawnWhereTheModulationCodePutsIt)
{
    EditorFixture f;
    auto& p = *f.p;
    auto& canvas = f->modCanvas;
    p.setParam (qf::lid (0, "modRate"), 3.0f); // a cycle lasts 8 steps
    const auto colour = f->laneColour (0);
    const float colW = (float) canvas.getWidth() / 32.0f;
    const float ph = (float) canvas.getHeight() - 16.0f;

    for (int source = qf::modSine; source <= qf::modRandom; ++source)
    {
        p.setParam (qf::lid (0, "modSrc"), (float) source);
        const auto image = snapshot (canvas, "canvas-source-" + juce::String (source));
        int checked = 0;

        // Columns away from the shape's jumps, where the line is nearly flat or steep but single.
        for (int x = 7; x < canvas.getWidth() - 7; x += 37)
        {
            const double phase = std::fmod ((double) x / colW / 8.0, 1.0);

            if (std::abs (phase - 0.5) < 0.06 || phase < 0.06 || phase > 0.94)
                continue;

            const float expectedY = 8.0f + ph - qf::lfoValue (source, (double) x / colW, 8.0, 0) * ph;
            int best = -1;

            for (int y = 0; y < canvas.getHeight(); ++y)
                if (near (image.getPixelAt (x, y), colour, 40) && (best < 0 || std::abs ((float) y - expectedY) < std::abs ((float) best - expectedY)))
                    best = y;

            ASSERT_GE (best, 0) << "source " << source << ": no line at x " << x;
            EXPECT_NEAR ((float) best, expectedY, 2.5f) << "source " << source << " at x " << x;
            ++checked;
        }

        EXPECT_GT (checked, 10);
    }
}

//==============================================================================
// The lane views painted in both themes, kept for a person to look at.
TEST (LaneViewsPaint, BothThemes)
{
    EditorFixture f;
    auto& p = *f.p;
    p.numLanes = 4;
    f.tick (60);
    installPlugin (p, 0, std::make_unique<FakeInstance> ("Space Echo"));
    installPlugin (p, 2, std::make_unique<FakeInstance> ("Crusher"));
    p.setParam (qf::lid (2, "parallel"), 1.0f);
    p.setParam (qf::lid (3, "on"), 0.0f);
    p.setParam (qf::lid (1, "send"), 1.0f);
    p.patterns[0].steps[0] = 0x0F0F0F0Fu;
    p.patterns[0].starts[0] = 0x04040404u;
    p.patterns[0].steps[1] = 0xF000F000u;
    p.patterns[0].steps[2] = 0x00FF00FFu;
    p.patterns[0].steps[3] = 0x33333333u;
    p.setParam ("loopStart", 3.0f);
    p.setParam ("loopEnd", 28.0f);
    p.currentStep = 9;
    p.lanes[0].peak = 0.8f;
    p.setParam (qf::lid (0, "modSrc"), 1.0f);

    for (int k = 0; k < 32; ++k)
        p.patterns[0].curve[0][(size_t) k] = 0.5f + 0.45f * std::sin ((float) k * 0.4f);

    f.tick (6);
    f->selectLane (0);

    for (bool dark : { false, true })
    {
        if (f->darkMode != dark)
            f->toggleTheme();

        const auto name = juce::String (dark ? "dark" : "light");
        snapshot (f->laneList, "lanes-" + name);
        snapshot (f->grid, "grid-" + name);
        snapshot (f->modCanvas, "canvas-" + name);
        const auto whole = snapshot (*f, "editor-" + name + "-lanes");

        // The playing step's column is tinted over an empty cell, and painted cells show the lane colour.
        const auto gridOrigin = f->grid.getPosition();
        const auto blockCentre = gridOrigin + cell (f->grid, 0, 1).toInt();
        EXPECT_FALSE (near (pixel (whole, blockCentre), f->theme().control, 8)) << name;
    }
}

TEST (LaneList, ColourPickerSetsTheLaneColour)
{
    LaneListFixture f;
    auto& p = *f.p;
    p.numLanes = 2;
    p.colours[1] = qf::palette[0]; // colours start shuffled: make sure the pick is a change

    // A right-click on the light opens the picker.
    click (f.list(), { 15.0f, (float) (LaneList::headerHeight + 30 + 15) }, juce::ModifierKeys::rightButtonModifier);
    runMessageLoop (50);

    juce::CallOutBox* box = nullptr;

    for (auto* child : f->getChildren())
        if (auto* b = dynamic_cast<juce::CallOutBox*> (child))
            box = b;

    ASSERT_NE (box, nullptr);
    ASSERT_GT (box->getNumChildComponents(), 0);
    auto* picker = box->getChildComponent (0);
    EXPECT_EQ (picker->getWidth(), 252);

    // Colour 11 sits in the second row, fourth column; a release outside every cell does nothing.
    click (*picker, { 250.0f, 70.0f });
    EXPECT_NE (p.colours[1], qf::palette[11]);
    click (*picker, { 6.0f + 30.0f * 3.0f + 15.0f, 6.0f + 30.0f + 15.0f });
    EXPECT_EQ (p.colours[1], qf::palette[11]);
    f->selectLane (1);
    EXPECT_EQ (f->knobs[0].findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (qf::palette[11]));
    runMessageLoop (50);
}

// The lane menu opens beside its lane's row, not under the pointer: a press, a small drag and a
// release where the row was clicked land on no item of the menu.
TEST (LaneMenuOnScreen, OpensBesideTheRowNotUnderThePointer)
{
    if (! qftest::OnScreen::available())
        GTEST_SKIP() << "needs a display";

    qftest::EditorFixture f;
    qftest::OnScreen screen (*f);
    auto& list = f->laneList;
    const auto at = list.rowArea (0).getCentre();

    // The pointer itself is where the click is: a menu shown at the mouse opens where it really is.
    juce::Desktop::setMousePosition (list.localPointToGlobal (at));
    qftest::runMessageLoop (50);

    auto& desktop = juce::Desktop::getInstance();
    const int windowsBefore = desktop.getNumComponents();
    screen.click (list, at, juce::ModifierKeys::rightButtonModifier);
    qftest::runMessageLoop (100);

    ASSERT_GT (desktop.getNumComponents(), windowsBefore) << "no menu opened";
    const auto menu = desktop.getComponent (desktop.getNumComponents() - 1)->getScreenBounds();
    const auto pointer = list.localPointToGlobal (at);
    EXPECT_FALSE (menu.contains (pointer)) << "menu " << menu.toString() << " under the pointer at " << pointer.toString();
    EXPECT_FALSE (menu.intersects (list.localAreaToGlobal (list.rowArea (0)))) << "the menu covers the row it belongs to";

    juce::PopupMenu::dismissAllActiveMenus();
    qftest::runMessageLoop (50);
}
