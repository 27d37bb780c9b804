#include "editor/EditorKit.h"

#include <algorithm>
#include <iostream>
#include <vector>

// A restore reloads its lanes' plugins on the message thread, where the editor's window glides
// and repaints on a 16 ms timer. However many lanes a state holds, the reloads leave that thread
// free between any two of them.

using namespace qftest;

namespace
{

// The longest wait between two calls of a fast timer on the message thread.
struct GapMeter : juce::Timer
{
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (last > 0.0)
            longest = juce::jmax (longest, now - last);

        last = now;
    }

    void reset()
    {
        last = 0.0;
        longest = 0.0;
    }

    double last = 0.0, longest = 0.0;
};

juce::MemoryBlock save (QuillfernProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

int lanesWithPlugins (QuillfernProcessor& p)
{
    int count = 0;

    for (const auto& lane : p.lanes)
        count += lane.pluginPtr.load() != nullptr ? 1 : 0;

    return count;
}

// Restores `state` while the meter runs and returns the longest gap the restore caused: from
// the restore until every lane it names has its plugin again.
double longestGapDuringRestore (QuillfernProcessor& p, const juce::MemoryBlock& state, int lanesToLoad, GapMeter& meter)
{
    runMessageLoop (60);
    meter.reset();
    p.setStateInformation (state.getData(), (int) state.getSize());

    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    while ((p.restoreLoadsPending() || lanesWithPlugins (p) < lanesToLoad) && juce::Time::getMillisecondCounter() < deadline)
        runMessageLoop (5);

    runMessageLoop (30);
    EXPECT_FALSE (p.restoreLoadsPending());
    EXPECT_EQ (lanesWithPlugins (p), lanesToLoad);
    return meter.longest;
}
} // namespace

TEST (RestorePacing, ManyLanesHoldTheMessageThreadNoLongerThanOne)
{
    // A plugin that takes 8 ms to get ready: sixteen of them in one callback would hold the
    // message thread for over 130 ms.
    const auto desc = describeBundle (QF_FIXTURE_SLOW);
    ASSERT_EQ (desc.name, "Fixture Slow");

    // The editor open, on screen where there is a display, as a user restoring a project sees it.
    EditorFixture f;
    auto& p = f.p;
    std::unique_ptr<OnScreen> screen;

    if (OnScreen::available())
        screen = std::make_unique<OnScreen> (*f);

    ASSERT_TRUE (loadAndWait (*p, 0, desc));
    const auto oneLane = save (*p);

    GapMeter meter;
    meter.startTimer (4);

    // The smallest longest gap of a few runs of each: what one lane's reload (and the machine's
    // noise) cost, and what sixteen cost. Each restore replaces the plugins loaded before.
    std::vector<double> single, sixteen;

    for (int run = 0; run < 3; ++run)
        single.push_back (longestGapDuringRestore (*p, oneLane, 1, meter));

    for (int lane = 1; lane < qf::maxLanes; ++lane)
        ASSERT_TRUE (loadAndWait (*p, lane, desc));

    p->numLanes = qf::maxLanes;
    const auto allLanes = save (*p);

    for (int run = 0; run < 5; ++run)
        sixteen.push_back (longestGapDuringRestore (*p, allLanes, qf::maxLanes, meter));

    meter.stopTimer();

    const auto oneLaneGap = *std::min_element (single.begin(), single.end());
    const auto sixteenLaneGap = *std::min_element (sixteen.begin(), sixteen.end());

    std::cout << "longest message-thread gap: one lane " << oneLaneGap << " ms, sixteen lanes " << sixteenLaneGap << " ms\n";

    // Sixteen reloads in one callback would hold the thread for sixteen preparations (128 ms);
    // the sixteen-lane restore may wait no longer than one lane's reload and a few more
    // preparations' worth of a busy machine's noise.
    // ThreadSanitizer slows the framework's own work for a reload tenfold and runs this test for
    // its threads: there the allowance grows by one more reload.
#if defined(__SANITIZE_THREAD__)
    const double allowance = oneLaneGap + 6 * 8.0;
#else
    const double allowance = 6 * 8.0;
#endif
    EXPECT_TRUE (f.warnings.isEmpty()) << f.warnings.joinIntoString ("\n");
    EXPECT_LT (sixteenLaneGap, oneLaneGap + allowance);
}
