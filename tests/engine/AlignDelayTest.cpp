#include "TestKit.h"

#include "engine/AlignDelay.h"

using namespace qftest;

namespace
{
// Runs a ramp through the delay in blocks, changing the delay at given sample positions.
std::vector<float> runRamp (qf::AlignDelay& delay, int total, int block, const std::function<int (int)>& delayAt,
                            const std::function<void (int)>& beforeBlock = {})
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, block);

    for (int pos = 0; pos < total; pos += block)
    {
        if (beforeBlock)
            beforeBlock (pos);

        for (int i = 0; i < block; ++i)
        {
            buffer.setSample (0, i, (float) (pos + i + 1));
            buffer.setSample (1, i, -(float) (pos + i + 1));
        }

        delay.process (buffer, block, delayAt (pos));

        for (int i = 0; i < block; ++i)
        {
            EXPECT_EQ (buffer.getSample (1, i), -buffer.getSample (0, i));
            out.push_back (buffer.getSample (0, i));
        }
    }

    return out;
}
} // namespace

TEST (AlignDelay, DelaysWholeBlocksExactly)
{
    for (int delaySamples : { 0, 1, 63, 64, 65, 200, 448 })
    {
        qf::AlignDelay delay;
        delay.prepare (64);
        delay.reserve (delaySamples);

        const auto out = runRamp (delay, 2048, 64, [&] (int)
                                  { return delaySamples; });

        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ (out[(size_t) i], i < delaySamples ? 0.0f : (float) (i - delaySamples + 1)) << delaySamples << " at " << i;
    }
}

TEST (AlignDelay, GrowsWithoutLosingItsHistory)
{
    qf::AlignDelay delay;
    delay.prepare (64);
    const int small = delay.getCapacity();
    ASSERT_LT (small, 1000);

    // Running at a delay of 50, the ring grows to take 100000; the delay stays seamless, and
    // once enough has passed the long delay is exact.
    const auto out = runRamp (
        delay, 200000, 64, [] (int pos)
        { return pos < 153600 ? 50 : 100000; },
        [&] (int pos)
        { if (pos == 6400) delay.reserve (100000); });

    EXPECT_GE (delay.getCapacity(), 100000);
    for (int i = 50; i < 153600; ++i)
        ASSERT_EQ (out[(size_t) i], (float) (i - 50 + 1)) << i;
    for (int i = 153600; i < 200000; ++i)
        ASSERT_EQ (out[(size_t) i], (float) (i - 100000 + 1)) << i;

    delay.releaseRetired();
}

TEST (AlignDelay, ADelayBeyondTheRingIsClamped)
{
    qf::AlignDelay delay;
    delay.prepare (32);
    const int capacity = delay.getCapacity();
    const auto out = runRamp (delay, 4096, 32, [] (int)
                              { return 1 << 20; });
    EXPECT_EQ (out.back(), (float) (4096 - capacity));
}

TEST (AlignDelay, TheLongestLatencyIsCompensated)
{
    // A lane whose plugin reports the longest latency the engine compensates: the bypassed
    // output comes out exactly that late.
    PreparedProcessor p (48000.0, 512);
    installPlugin (*p, 0, std::make_unique<FakeInstance> ("Very late", 2, 2, 1 << 20));
    p->timerCallback();
    ASSERT_EQ (p->getLatencySamples(), qf::maxLatencySamples);
    p->setParam ("bypass", 1.0f);

    const int total = qf::maxLatencySamples + 2048;
    juce::AudioBuffer<float> buffer (4, 512);
    int firstNonZero = -1;

    for (int pos = 0; pos < total && firstNonZero < 0; pos += 512)
    {
        buffer.clear();
        if (pos == 0)
            buffer.setSample (0, 0, 1.0f);

        p.process (buffer);

        for (int i = 0; i < 512 && firstNonZero < 0; ++i)
            if (buffer.getSample (0, i) != 0.0f)
                firstNonZero = pos + i;
    }

    EXPECT_EQ (firstNonZero, qf::maxLatencySamples);
}
