#include "TestKit.h"

using namespace qftest;

namespace
{
// Every value the engine reads, next to the value tree state's own for the same parameter: the
// two must agree to the bit, whatever changed the parameter.
void expectEngineSeesParameters (QuillfernProcessor& p)
{
    auto raw = [&] (const juce::String& id)
    { return p.apvts.getRawParameterValue (id)->load(); };

    for (int g = 0; g < qf::numGlobalParams; ++g)
        EXPECT_EQ (p.globalValue ((qf::GlobalParam) g), raw (qf::globalParamIds[(size_t) g])) << qf::globalParamIds[(size_t) g];

    for (int lane = 0; lane < qf::maxLanes; ++lane)
    {
        for (int i = 0; i < qf::numLaneParamIds; ++i)
            EXPECT_EQ (p.laneValue (lane, i), raw (qf::lid (lane, qf::laneParamIds[(size_t) i]))) << qf::lid (lane, qf::laneParamIds[(size_t) i]);

        for (int k = 0; k < qf::knobsPerLane; ++k)
            EXPECT_EQ (p.laneValue (lane, qf::firstKnob + k), raw (qf::kid (lane, k))) << qf::kid (lane, k);
    }
}

// Sets every parameter the way a host's automation does, to normalised values that fall between
// a choice's or a switch's positions, so the parameter snaps what it was given.
void automateEverything (QuillfernProcessor& p, juce::Random& random)
{
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (random.nextFloat());
}
} // namespace

TEST (ParameterValues, TheEngineReadsWhatTheParametersHoldAfterEveryKindOfChange)
{
    PreparedProcessor p;
    juce::Random random (23);

    SCOPED_TRACE ("new");
    expectEngineSeesParameters (*p);

    struct Change
    {
        const char* name;
        std::function<void (QuillfernProcessor&)> apply;
    };

    const std::vector<Change> changes {
        { "host automation", [&] (QuillfernProcessor& q)
          { automateEverything (q, random); } },
        { "an edit in the editor", [&] (QuillfernProcessor& q)
          { qf::setAsEdit (*q.apvts.getParameter (qf::lid (3, "mixMode")), 0.61f); } },
        { "an edit undone", [] (QuillfernProcessor& q)
          {
              qf::setAsEdit (*q.apvts.getParameter (qf::lid (5, "attack")), 0.9f);
              ASSERT_TRUE (q.history.undo());
          } },
        { "a lane moved", [] (QuillfernProcessor& q)
          { q.moveLane (1, 6); } },
        { "two lanes swapped", [] (QuillfernProcessor& q)
          { q.swapLanes (0, 15); } },
        { "a lane removed", [] (QuillfernProcessor& q)
          { q.removeLane (2); } },
        { "a saved state loaded", [&] (QuillfernProcessor& q)
          {
              QuillfernProcessor other;
              automateEverything (other, random);
              juce::MemoryBlock state;
              other.getStateInformation (state);
              q.setStateInformation (state.getData(), (int) state.getSize());
          } },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        automateEverything (*p, random);
        change.apply (*p);
        expectEngineSeesParameters (*p);
    }
}
