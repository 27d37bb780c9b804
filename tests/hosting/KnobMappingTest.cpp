#include "TestKit.h"
#include "engine/Modulation.h"

using namespace qftest;

#ifdef QF_FIXTURE_MANY_PARAMS
namespace
{
// Counts the host notifications of one parameter, as a DAW recording automation would see them.
struct HostListener : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool) override {}
    int changes = 0;
};

// Two lanes hosting "Fixture Many Params" (97 automatable parameters, identity audio).
struct KnobMapping : ::testing::Test
{
    void SetUp() override
    {
        p->numLanes = 2;
        p->showWarning = [] (const juce::String& m)
        { ADD_FAILURE() << m; };
        ASSERT_TRUE (loadAndWait (*p, 0, describeBundle (QF_FIXTURE_MANY_PARAMS)));
        ASSERT_TRUE (loadAndWait (*p, 1, describeBundle (QF_FIXTURE_MANY_PARAMS)));
    }

    juce::AudioProcessorParameter& hosted (int lane, int index) { return *p->lanes[(size_t) lane].plugin->getParameters()[index]; }
    float knob (int lane, int k) { return p->apvts.getRawParameterValue (qf::kid (lane, k))->load(); }

    // The plugin's own window moving one of its controls.
    void moveHostedControl (int lane, int index, float value) { hosted (lane, index).setValueNotifyingHost (value); }

    void runBlock()
    {
        auto buffer = makeBuffer (512, testSignal);
        p.process (buffer);
    }

    PreparedProcessor p;
};
} // namespace

TEST_F (KnobMapping, AHostedControlMovesItsKnobAndIsNotWrittenBack)
{
    runBlock(); // every linked knob sent once
    const float otherLane = knob (1, 2);
    HostListener host;
    p->apvts.getParameter (qf::kid (0, 2))->addListener (&host);

    moveHostedControl (0, 2, 0.7f);
    EXPECT_NE (knob (0, 2), 0.7f); // not before the timer relays it
    p->timerCallback();

    EXPECT_NEAR (knob (0, 2), 0.7f, 1e-6f);
    EXPECT_EQ (host.changes, 1);
    EXPECT_EQ (p->lanes[0].knobSent[2].load(), 0.7f);
    EXPECT_EQ (knob (1, 2), otherLane); // the other lane's knob stays

    runBlock();
    EXPECT_NEAR (hosted (0, 2).getValue(), 0.7f, 1e-6f);
    p->apvts.getParameter (qf::kid (0, 2))->removeListener (&host);
}

TEST_F (KnobMapping, AKnobDrivesItsParameterAndTheEchoIsIgnored)
{
    p->setParam (qf::kid (0, 3), 0.4f);
    runBlock();
    EXPECT_NEAR (hosted (0, 3).getValue(), 0.4f, 1e-6f);
    EXPECT_EQ (p->lanes[0].knobSent[3].load(), 0.4f);

    // The plugin confirms a value within the tolerance: the knob does not jump.
    moveHostedControl (0, 3, 0.40005f);
    p->timerCallback();
    EXPECT_EQ (knob (0, 3), 0.4f);

    // A real move beyond the tolerance does move it.
    moveHostedControl (0, 3, 0.4002f);
    p->timerCallback();
    EXPECT_NEAR (knob (0, 3), 0.4002f, 1e-6f);
}

TEST_F (KnobMapping, TwoKnobsOnOneParameterBothFollow)
{
    p->mapKnob (0, 5, 2);
    EXPECT_EQ (p->lanes[0].knobParam[5], 2);
    EXPECT_EQ (p->lanes[0].knobParamShared[5].load(), 2);
    runBlock();

    moveHostedControl (0, 2, 0.9f);
    p->timerCallback();
    EXPECT_NEAR (knob (0, 2), 0.9f, 1e-6f);
    EXPECT_NEAR (knob (0, 5), 0.9f, 1e-6f);

    // Either knob turned: the control follows it, and so does the other knob, which then leaves
    // the control alone instead of writing its own older value back over it.
    for (const auto& [turned, other, value] : { std::tuple { 5, 2, 0.3f }, std::tuple { 2, 5, 0.65f } })
    {
        SCOPED_TRACE (juce::String ("knob ") + juce::String (turned + 1) + " turned");
        p->setParam (qf::kid (0, turned), value);

        for (int round = 0; round < 4; ++round)
        {
            runBlock();
            runMessageLoop (5);
            p->timerCallback();
        }

        EXPECT_NEAR (hosted (0, 2).getValue(), value, 1e-6f);
        EXPECT_NEAR (knob (0, other), value, 1e-6f);
        EXPECT_NEAR (knob (0, turned), value, 1e-6f);
    }
}

TEST_F (KnobMapping, LearnLinksTheNextMovedControl)
{
    runBlock();
    p->learnLane = 0;
    p->learnKnob = 5;

    moveHostedControl (0, 40, 0.33f);
    p->timerCallback();

    EXPECT_EQ (p->lanes[0].knobParam[5], 40);
    EXPECT_NEAR (knob (0, 5), 0.33f, 1e-6f);
    EXPECT_EQ (p->learnKnob.load(), -1);
    EXPECT_EQ (p->learnLane.load(), -1);

    // Learning is over: another control does not relink the knob.
    moveHostedControl (0, 41, 0.2f);
    p->timerCallback();
    EXPECT_EQ (p->lanes[0].knobParam[5], 40);
}

TEST_F (KnobMapping, LearnIgnoresOtherLanesEchoesAndCancellation)
{
    runBlock();

    // Armed for lane 1: lane 0's plugin moving does not complete it.
    p->learnLane = 1;
    p->learnKnob = 6;
    moveHostedControl (0, 50, 0.1f);
    p->timerCallback();
    EXPECT_EQ (p->lanes[1].knobParam[6], 6);
    EXPECT_EQ (p->learnKnob.load(), 6);

    // An echo of what knob 3 sent does not complete it either.
    p->setParam (qf::kid (1, 3), 0.45f);
    runBlock();
    moveHostedControl (1, 3, 0.45f);
    p->timerCallback();
    EXPECT_EQ (p->lanes[1].knobParam[6], 6);
    EXPECT_EQ (p->learnKnob.load(), 6);

    // Cancelled: the next move of a linked control still moves its knob, and links nothing.
    p->learnKnob = -1;
    moveHostedControl (1, 2, 0.8f);
    p->timerCallback();
    EXPECT_EQ (p->lanes[1].knobParam[6], 6);
    EXPECT_NEAR (knob (1, 2), 0.8f, 1e-6f);
}

TEST_F (KnobMapping, UnlinkingKeepsBothValues)
{
    p->setParam (qf::kid (0, 4), 0.6f);
    runBlock();
    p->mapKnob (0, 4, -1);

    EXPECT_EQ (p->lanes[0].knobParam[4], -1);
    EXPECT_NEAR (knob (0, 4), 0.6f, 1e-6f);
    EXPECT_NEAR (hosted (0, 4).getValue(), 0.6f, 1e-6f);

    // No longer linked: the knob moves alone, the plugin's control alone.
    p->setParam (qf::kid (0, 4), 0.1f);
    runBlock();
    EXPECT_NEAR (hosted (0, 4).getValue(), 0.6f, 1e-6f);
    moveHostedControl (0, 4, 0.95f);
    p->timerCallback();
    EXPECT_NEAR (knob (0, 4), 0.1f, 1e-6f);
}

// The plugin's listener can store a report for a knob just as the knob is unlinked: the relay
// then finds the knob unlinked, and the report moves nothing and completes no learn.
TEST_F (KnobMapping, AReportRacingAnUnlinkIsDropped)
{
    runBlock();
    p->mapKnob (0, 4, -1);
    p->mapKnob (0, 5, -1);
    p->setParam (qf::kid (0, 4), 0.3f);
    p->setParam (qf::kid (0, 5), 0.2f);
    p->learnLane = 0;
    p->learnKnob = 6;

    p->lanes[0].hostValue[4].store (0.9f); // stored after mapKnob had cleared it
    p->timerCallback();

    EXPECT_NEAR (knob (0, 4), 0.3f, 1e-6f);
    EXPECT_NEAR (knob (0, 5), 0.2f, 1e-6f);
    EXPECT_EQ (p->learnLane.load(), 0);
    EXPECT_EQ (p->learnKnob.load(), 6);
    EXPECT_EQ (p->lanes[0].knobParam[6], 6);

    // A direct report for no parameter at all is ignored the same way.
    p->hostedParamMoved (0, -1, 0.9f);
    EXPECT_NEAR (knob (0, 5), 0.2f, 1e-6f);
    EXPECT_EQ (p->learnKnob.load(), 6);
}

TEST_F (KnobMapping, LinkingTakesTheParametersValue)
{
    moveHostedControl (0, 60, 0.25f);
    p->mapKnob (0, 7, 60);
    EXPECT_NEAR (knob (0, 7), 0.25f, 1e-6f);
    EXPECT_EQ (p->lanes[0].knobSent[7].load(), -1.0f);
}

// Blocks in which no knob, link or modulation moved skip looking at the knobs; whatever moves
// next must still reach the plugin.
TEST_F (KnobMapping, AfterBlocksWithNothingToSendEveryChangeStillReachesThePlugin)
{
    p.playHead.set (120.0, 0.0, true);
    const int linked = p->lanes[0].knobParam[3];
    ASSERT_GE (linked, 0);

    struct Row
    {
        const char* name;
        std::function<void()> change;
        float expected;
    };

    const std::vector<Row> rows {
        { "a knob automated", [&]
          { p->setParam (qf::kid (0, 3), 0.25f); },
          0.25f },
        { "a send held back while lanes moved", [&]
          {
              p->laneMoveInProgress = true;
              p->setParam (qf::kid (0, 3), 0.6f);
              runBlock();
              EXPECT_NE (hosted (0, linked).getValue(), 0.6f);
              p->laneMoveInProgress = false;
          },
          0.6f },
        { "modulation turned off", [&]
          {
              p->setParam (qf::lid (0, "modTarget"), 4.0f); // knob 3
              p->setParam (qf::lid (0, "modDepth"), 1.0f);
              for (auto& point : p->patterns[0].curve[0])
                  point.store (0.0f);
              p->setParam (qf::lid (0, "modSrc"), (float) qf::modStepCurve);
              for (int i = 0; i < 20; ++i)
                  runBlock();
              EXPECT_LT (hosted (0, linked).getValue(), 0.1f);
              p->setParam (qf::lid (0, "modSrc"), (float) qf::modOff);
          },
          0.6f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        for (int i = 0; i < 3; ++i)
            runBlock();

        row.change();
        runBlock();
        EXPECT_NEAR (hosted (0, linked).getValue(), row.expected, 1e-6f);
    }
}

TEST (KnobMappingWithoutPlugin, MapKnobOnAnEmptyLaneDoesNothing)
{
    QuillfernProcessor p;
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } changes;
    p.addChangeListener (&changes);

    p.mapKnob (3, 2, 5);
    runMessageLoop (30);

    EXPECT_EQ (p.lanes[3].knobParam[2], -1);
    EXPECT_EQ (changes.count, 0);
    p.removeChangeListener (&changes);
}
#endif
