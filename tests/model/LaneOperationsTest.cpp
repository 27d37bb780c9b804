/*
 * Checks that moving, swapping and removing lanes carries along all that belongs to a lane, and
 * that an emptied lane returns to its defaults; the last tests cover the shuffled colours and the
 * lane operations of a single pattern. Most tests give lanes distinct marks with markLane, run one
 * operation, then call expectMark for the place where each mark should have landed. Both helpers
 * use the same formulas, so a change to one needs the same change in the other. Plugins are
 * FakeInstance objects owned by their lanes, and the tests keep raw pointers to recognise them
 * after a move.
 */
#include "TestKit.h"

#include <set>

using namespace qftest;

namespace
{
// Gives lane `lane` a fingerprint that every lane operation must carry along: parameters,
// steps, starts and curve values in two patterns.
void markLane (QuillfernProcessor& p, int lane, int mark)
{
    // Each value is derived from the mark, so lanes with different marks can be told apart. Mark 3
    // gives attack 13, pan -0.2, knob 0.15 and pluginGate 1. The gate holds only the mark's
    // parity, so it cannot separate marks 1 and 3 by itself.
    p.setParam (qf::lid (lane, "attack"), 10.0f + (float) mark);
    p.setParam (qf::lid (lane, "pan"), -0.5f + 0.1f * (float) mark);
    p.setParam (qf::kid (lane, 7), 0.05f * (float) mark);
    p.setParam (qf::lid (lane, "pluginGate"), (float) (mark % 2));

    // Pattern 11 is marked beside pattern 0 to show that an operation reaches further than the
    // first pattern.
    for (int pattern : { 0, 11 })
    {
        // The pattern number is part of the steps, so mixed-up patterns show as well: mark 3
        // stores 0x1003 in pattern 0 and 0x100e in pattern 11.
        p.patterns[(size_t) pattern].steps[(size_t) lane].store (0x1000u + (juce::uint32) mark + (juce::uint32) pattern);
        p.patterns[(size_t) pattern].starts[(size_t) lane].store (0x20u + (juce::uint32) mark);
        p.patterns[(size_t) pattern].curve[(size_t) lane][5].store (0.01f * (float) mark);
    }
}

void expectMark (QuillfernProcessor& p, int lane, int mark)
{
    SCOPED_TRACE ("lane " + std::to_string (lane) + " mark " + std::to_string (mark));
    auto value = [&] (const juce::String& id)
    { return p.apvts.getRawParameterValue (id)->load(); };

    // The tolerances allow for rounding when a value passes through the parameter's normalised
    // range. They stay far below the gap between neighbouring marks, which is 1 for attack and 0.1
    // for pan.
    EXPECT_NEAR (value (qf::lid (lane, "attack")), 10.0f + (float) mark, 0.01f);
    EXPECT_NEAR (value (qf::lid (lane, "pan")), -0.5f + 0.1f * (float) mark, 1e-4f);
    EXPECT_NEAR (value (qf::kid (lane, 7)), 0.05f * (float) mark, 1e-4f);
    EXPECT_EQ (value (qf::lid (lane, "pluginGate")), (float) (mark % 2));

    for (int pattern : { 0, 11 })
    {
        EXPECT_EQ (p.patterns[(size_t) pattern].steps[(size_t) lane].load(), 0x1000u + (juce::uint32) mark + (juce::uint32) pattern);
        EXPECT_EQ (p.patterns[(size_t) pattern].starts[(size_t) lane].load(), 0x20u + (juce::uint32) mark);
        EXPECT_FLOAT_EQ (p.patterns[(size_t) pattern].curve[(size_t) lane][5].load(), 0.01f * (float) mark);
    }
}

// Counts deliveries rather than sends: JUCE may merge several change messages into one callback,
// so tests can only rely on a minimum.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

bool hasDefaults (QuillfernProcessor& p, int lane)
{
    // Compares normalised values, so one tolerance fits parameters of any range. A single mismatch
    // keeps the result false.
    bool all = true;
    p.forEachLaneParam (lane, [&] (juce::RangedAudioParameter& param, int)
                        { all = all && std::abs (param.getValue() - param.getDefaultValue()) < 1e-6f; });
    return all;
}
} // namespace

TEST (LaneOperations, MoveCarriesEverythingOfEachLane)
{
    QuillfernProcessor p;
    p.numLanes = 4;
    // Colours differ from one processor to the next, so they are recorded here instead of being
    // written as constants.
    std::array<juce::uint32, 4> colours {};
    std::array<FakeInstance*, 4> plugins {};

    for (int lane = 0; lane < 4; ++lane)
    {
        markLane (p, lane, lane + 1);
        colours[(size_t) lane] = p.colours[(size_t) lane];
        plugins[(size_t) lane] = installPlugin (p, lane, std::make_unique<FakeInstance> ("fx" + juce::String (lane)));
        // Only the plain link is written here. The shared copy checked after the move must
        // therefore have been brought up to date by the move itself.
        p.lanes[(size_t) lane].knobParam[0] = lane;
    }

    p.moveLane (0, 3);

    // Indexed by old place. Moving lane 0 to 3 is a rotation, not a swap: lanes 1, 2 and 3 each
    // close up by one place.
    const int newPlaceOf[] = { 3, 0, 1, 2 };

    for (int old = 0; old < 4; ++old)
    {
        const int now = newPlaceOf[old];
        expectMark (p, now, old + 1);
        EXPECT_EQ (p.colours[(size_t) now], colours[(size_t) old]);
        EXPECT_EQ (p.lanes[(size_t) now].plugin.get(), plugins[(size_t) old]);
        // The atomic pointer must follow the owning one, or the lane would go on using another
        // lane's plugin.
        EXPECT_EQ (p.lanes[(size_t) now].pluginPtr.load(), plugins[(size_t) old]);
        EXPECT_EQ (p.lanes[(size_t) now].knobParam[0], old);
        EXPECT_EQ (p.lanes[(size_t) now].knobParamShared[0].load(), old);
    }

    // And back again, the other way round.
    p.moveLane (3, 0);

    for (int lane = 0; lane < 4; ++lane)
    {
        expectMark (p, lane, lane + 1);
        EXPECT_EQ (p.lanes[(size_t) lane].plugin.get(), plugins[(size_t) lane]);
    }

    // The flag must be down again once the moves are over.
    EXPECT_FALSE (p.laneMoveInProgress.load());
}

TEST (LaneOperations, SwapWithAnEmptyLaneMovesPluginWindowAndLinks)
{
    QuillfernProcessor p;
    p.numLanes = 2;
    auto* plugin = installPlugin (p, 0, std::make_unique<FakeInstance> ("Delay"));
    auto& from = p.lanes[0];
    from.window = std::make_unique<juce::DocumentWindow> ("L1 - Delay", juce::Colours::black, 0, false);
    auto* window = from.window.get();
    // Knobs 0, 1 and 7 are linked to parameters 4, 5 and 2; -1 means no link.
    from.knobParam = { 4, 5, -1, -1, -1, -1, -1, 2 };
    // These start away from -1, so the checks after the move can tell a reset from a value that
    // was never set.
    from.knobSent[0] = 0.25f;
    from.knobSent[7] = 0.75f;
    from.hostValue[1] = 0.5f;
    from.touchedParam = 4;
    from.gate = 0.8f;
    from.pendingNoteOff[3][60] = true;

    p.moveLane (0, 1);

    const auto& to = p.lanes[1];
    EXPECT_EQ (to.plugin.get(), plugin);
    EXPECT_EQ (to.pluginPtr.load(), plugin);
    EXPECT_EQ (to.window.get(), window);
    // The window object itself moves, and its title takes the new lane number.
    EXPECT_EQ (to.window->getName(), "L2 - Delay");
    EXPECT_EQ (to.knobParam[0], 4);
    EXPECT_EQ (to.knobParam[7], 2);
    // The gate level and the pending note-off travel with the plugin, while the touched parameter
    // is dropped.
    EXPECT_FLOAT_EQ (to.gate, 0.8f);
    EXPECT_TRUE (to.pendingNoteOff[3][60]);
    EXPECT_EQ (to.touchedParam.load(), -1);

    for (int k = 0; k < qf::knobsPerLane; ++k)
    {
        // Every linked knob is sent to the plugin again on the next block.
        EXPECT_EQ (to.knobSent[(size_t) k].load(), -1.0f);
        // -1 lies outside the normalised range of 0 to 1, so no real value can be mistaken for it.
        EXPECT_EQ (to.hostValue[(size_t) k].load(), -1.0f);
        EXPECT_EQ (to.knobParamShared[(size_t) k].load(), to.knobParam[(size_t) k]);
    }

    // The lane left behind takes over the empty lane's contents. A pointer remaining here would
    // have two lanes using one plugin.
    EXPECT_EQ (p.lanes[0].plugin, nullptr);
    EXPECT_EQ (p.lanes[0].pluginPtr.load(), nullptr);
    EXPECT_EQ (p.lanes[0].window, nullptr);
    EXPECT_EQ (p.lanes[0].knobParam[0], -1);
    EXPECT_EQ (p.lanes[0].knobParamShared[0].load(), -1);
    EXPECT_FLOAT_EQ (p.lanes[0].gate, 0.0f);
}

TEST (LaneOperations, SwapDropsLoadsInFlight)
{
    QuillfernProcessor p;
    const auto before0 = p.lanes[0].loadGeneration.load();
    const auto before1 = p.lanes[1].loadGeneration.load();
    // Both generations must rise, so that a load begun before the swap no longer matches its lane.
    // Only the increase is checked, not its size.
    p.swapLanes (0, 1);
    EXPECT_GT (p.lanes[0].loadGeneration.load(), before0);
    EXPECT_GT (p.lanes[1].loadGeneration.load(), before1);
}

TEST (LaneOperations, MoveToTheSamePlaceStillRefreshes)
{
    QuillfernProcessor p;
    p.numLanes = 3;
    markLane (p, 2, 7);
    // The last argument is the tail length in seconds, read back through the processor below.
    installPlugin (p, 2, std::make_unique<FakeInstance> ("Reverb", 2, 2, 0, 2.0));
    p.lanes[2].window = std::make_unique<juce::DocumentWindow> ("stale", juce::Colours::black, 0, false);

    ChangeCounter changes;
    p.addChangeListener (&changes);
    p.moveLane (2, 2);
    // Change messages are delivered by the message loop, so it has to run before the count means
    // anything.
    runMessageLoop (50);
    // The counter is destroyed before the processor, which must not be left holding a pointer to
    // it.
    p.removeChangeListener (&changes);

    expectMark (p, 2, 7);
    EXPECT_EQ (p.lanes[2].window->getName(), "L3 - Reverb");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 2.0); // the timer callback ran
    EXPECT_GE (changes.count, 1);
}

TEST (LaneOperations, RemoveEmptiesTheLaneAndParksItAtTheEnd)
{
    QuillfernProcessor p;
    p.numLanes = 3;
    const auto colours = p.colours;

    for (int lane = 0; lane < 3; ++lane)
    {
        markLane (p, lane, lane + 1);
        installPlugin (p, lane, std::make_unique<FakeInstance> ("fx" + juce::String (lane)));
    }

    p.lanes[1].description.name = "kept";
    p.lanes[1].missingMap = "1,2";
    const auto* survivor = p.lanes[2].plugin.get();

    // Lane 2 closes up into place 1, and the removed lane, now emptied, lands in place 2, just
    // past the new count.
    p.removeLane (1);

    EXPECT_EQ (p.numLanes.load(), 2);
    expectMark (p, 0, 1);
    expectMark (p, 1, 3);
    EXPECT_EQ (p.lanes[1].plugin.get(), survivor);
    EXPECT_EQ (p.colours[1], colours[2]);
    EXPECT_EQ (p.colours[2], colours[1]); // the colour moves with the lane

    const auto& idle = p.lanes[2];
    EXPECT_EQ (idle.plugin, nullptr);
    EXPECT_EQ (idle.pluginPtr.load(), nullptr);
    EXPECT_TRUE (idle.description.name.isEmpty());
    EXPECT_TRUE (idle.missingMap.isEmpty());
    EXPECT_TRUE (hasDefaults (p, 2));

    // Goes through all patterns, not only the two that were marked. A cleared curve rests at 0.5,
    // while steps and starts go to 0.
    for (const auto& pattern : p.patterns)
    {
        EXPECT_EQ (pattern.steps[2].load(), 0u);
        EXPECT_EQ (pattern.starts[2].load(), 0u);
        for (const auto& value : pattern.curve[2])
            EXPECT_EQ (value.load(), 0.5f);
    }
}

TEST (LaneOperations, RemovingTheOnlyLaneDoesNothing)
{
    QuillfernProcessor p;
    markLane (p, 0, 5);
    auto* plugin = installPlugin (p, 0, std::make_unique<FakeInstance> ("Solo"));

    p.removeLane (0);

    // A new processor starts with one lane, and removal never goes below that: plugin and mark
    // stay untouched.
    EXPECT_EQ (p.numLanes.load(), 1);
    EXPECT_EQ (p.lanes[0].plugin.get(), plugin);
    expectMark (p, 0, 5);
}

TEST (LaneOperations, RemovingTheLastOfSixteen)
{
    QuillfernProcessor p;
    p.numLanes = 16;
    markLane (p, 15, 9);
    // No lane follows the last one, so nothing closes up; the lane is only emptied and the count
    // drops from 16 to 15.
    p.removeLane (15);
    EXPECT_EQ (p.numLanes.load(), 15);
    EXPECT_TRUE (hasDefaults (p, 15));
    EXPECT_EQ (p.patterns[0].steps[15].load(), 0u);
}

TEST (LaneOperations, NewInstancesShuffleAllSixteenColours)
{
    const std::set<juce::uint32> paletteSet (qf::palette.begin(), qf::palette.end());
    std::set<std::vector<juce::uint32>> orders;

    for (int i = 0; i < 4; ++i)
    {
        QuillfernProcessor p;
        // Compared as sets, which ignores order: no palette colour may be missing and no foreign
        // one may appear.
        EXPECT_EQ (std::set<juce::uint32> (p.colours.begin(), p.colours.end()), paletteSet);
        // Stored as a vector, which keeps the order, so the outer set grows only when an instance
        // brings a new arrangement.
        orders.insert ({ p.colours.begin(), p.colours.end() });
    }

    // Four instances sharing one order out of 16! would mean the shuffle is not random.
    EXPECT_GT (orders.size(), 1u);
}

TEST (Patterns, ClearAndSwap)
{
    qf::Pattern pattern;
    EXPECT_EQ (pattern.steps[4].load(), 0u);
    EXPECT_EQ (pattern.curve[4][31].load(), 0.5f);

    pattern.steps[1] = 0xf0f0u;
    pattern.starts[1] = 0x10u;
    pattern.curve[1][3] = 0.9f;
    // Lane 6 was never written, so after the exchange lane 1 must hold the defaults.
    pattern.swapLanes (1, 6);
    EXPECT_EQ (pattern.steps[6].load(), 0xf0f0u);
    EXPECT_EQ (pattern.starts[6].load(), 0x10u);
    EXPECT_EQ (pattern.curve[6][3].load(), 0.9f);
    EXPECT_EQ (pattern.steps[1].load(), 0u);
    EXPECT_EQ (pattern.curve[1][3].load(), 0.5f);

    pattern.clear();
    EXPECT_EQ (pattern.steps[6].load(), 0u);
    EXPECT_EQ (pattern.curve[6][3].load(), 0.5f);
}
