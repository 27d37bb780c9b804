#include "TestKit.h"

#include "engine/AlignDelay.h"

using namespace qftest;

namespace
{
// The two ways a block goes through: delayed in place, or written straight into the ring and
// then added, delayed, to a silent output. Either way a block at a delay settled at 0 skips the
// ring, as the engine's blocks do.
enum class Via
{
    process,
    directWriteAndAdd
};

// Runs a ramp through the delay in blocks, changing the delay at given sample positions.
std::vector<float> runRamp (qf::AlignDelay& delay, int total, int block, const std::function<int (int)>& delayAt,
                            const std::function<void (int)>& beforeBlock = {}, Via via = Via::process)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, block);

    for (int pos = 0; pos < total; pos += block)
    {
        if (beforeBlock)
            beforeBlock (pos);

        auto input = [&] (int ch, int i)
        { return (ch == 0 ? 1.0f : -1.0f) * (float) (pos + i + 1); };

        if (via == Via::process)
        {
            for (int i = 0; i < block; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, input (ch, i));

            delay.process (buffer, block, delayAt (pos));
        }
        else if (! delay.engage (delayAt (pos), block))
        {
            for (int i = 0; i < block; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, input (ch, i));
        }
        else
        {
            const auto ring = delay.beginWrite();
            for (int i = 0; i < block; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    ring[(size_t) ch][i] = input (ch, i);

            delay.endWrite (block);
            buffer.clear();
            delay.addTo (buffer.getArrayOfWritePointers(), block);
        }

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
    // Blocks of 48 do not divide the ring, so some of them wrap round its end.
    // A delay set from the first block on is exact from the start, with or without fades.
    const struct
    {
        Via via;
        int block, total, fade;
    } cases[] { { Via::process, 64, 2048, 0 }, { Via::process, 48, 2016, 0 }, { Via::directWriteAndAdd, 64, 2048, 0 }, { Via::directWriteAndAdd, 48, 2016, 0 }, { Via::process, 48, 2016, 100 }, { Via::directWriteAndAdd, 64, 2048, 100 } };

    for (const auto& c : cases)
        for (int delaySamples : { 0, 1, 63, 64, 65, 200, 448 })
        {
            SCOPED_TRACE (testing::Message() << "block " << c.block << " delay " << delaySamples << " fade " << c.fade
                                             << (c.via == Via::process ? "" : " direct"));
            qf::AlignDelay delay;
            delay.prepare (c.block, c.fade);
            delay.reserve (delaySamples);

            const auto out = runRamp (
                delay, c.total, c.block, [&] (int)
                { return delaySamples; },
                {}, c.via);

            for (int i = 0; i < c.total; ++i)
                ASSERT_EQ (out[(size_t) i], i < delaySamples ? 0.0f : (float) (i - delaySamples + 1)) << i;
        }
}

TEST (AlignDelay, GrowsWithoutLosingItsHistory)
{
    // Blocks of 48 wrap round the ring's end; they start from a ring reserved for the delay of 50.
    const struct
    {
        Via via;
        int block, firstReserve;
    } cases[] { { Via::process, 64, 0 }, { Via::process, 48, 50 }, { Via::directWriteAndAdd, 48, 50 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "block " << c.block << (c.via == Via::process ? "" : " direct"));
        qf::AlignDelay delay;
        delay.reserve (c.firstReserve);
        delay.prepare (c.block);
        const int small = delay.getCapacity();
        ASSERT_LT (small, 1000);

        // Running at a delay of 50, the ring grows to take 100000; the delay stays seamless, and
        // once enough has passed the long delay is exact.
        const int total = 200000 / c.block * c.block;
        const auto out = runRamp (
            delay, total, c.block, [] (int pos)
            { return pos < 153600 ? 50 : 100000; },
            [&] (int pos)
            { if (pos == 100 * c.block) delay.reserve (100000); },
            c.via);

        EXPECT_GE (delay.getCapacity(), 100000);
        for (int i = 50; i < 153600; ++i)
            ASSERT_EQ (out[(size_t) i], (float) (i - 50 + 1)) << i;
        for (int i = 153600; i < total; ++i)
            ASSERT_EQ (out[(size_t) i], (float) (i - 100000 + 1)) << i;

        delay.releaseRetired();
    }
}

namespace
{
// Checks the output of a ramp (input t + 1 at sample t) around one change of delay, from `from`
// to `to` samples, asked for at sample `changeAt`: from there every sample is the old delay's
// plus g times the difference to the new one's, g starting at 0, rising by 1 / fade a sample
// once the fade begins (at once when fade is 0), and staying 1 once it has: before the fade the
// old delay exactly, after it the new one. The fade begins within [earliest, latest]; returns
// where it ended.
int expectFade (const std::vector<float>& out, int changeAt, int from, int to, int fade, int earliest, int latest, int until)
{
    // The ramp's values stay below 2^13, where floats are a thousandth apart at most.
    const float tolerance = 2.0e-3f;
    auto old = [&] (int t)
    { return (float) (t + 1 - from); };
    auto next = [&] (int t)
    { return (float) (t + 1 - to); };

    int start = -1;
    for (int t = changeAt; t < until && start < 0; ++t)
        if (std::abs (out[(size_t) t] - old (t)) > tolerance)
            start = t;

    EXPECT_GE (start, earliest);
    EXPECT_LE (start, latest);

    if (start < 0)
        return until;

    const int end = start + fade;
    for (int t = start; t < juce::jmin (end, until); ++t)
    {
        const float g = (float) (t - start + 1) / (float) fade;
        const float expected = old (t) + g * (next (t) - old (t));

        if (std::abs (out[(size_t) t] - expected) > tolerance)
        {
            ADD_FAILURE() << "fading at " << t << ": " << out[(size_t) t] << " for " << expected;
            return end;
        }
    }

    for (int t = end; t < until; ++t)
        if (out[(size_t) t] != next (t))
        {
            ADD_FAILURE() << "after the fade at " << t << ": " << out[(size_t) t] << " for " << next (t);
            return end;
        }

    return end;
}
} // namespace

TEST (AlignDelay, AChangeOfDelayCrossFadesFromTheOldToTheNew)
{
    // Both delays read the one ring: the output never jumps from one to the other, and once the
    // fade is over the new delay is exact. Fades start at once when the ring already holds the
    // new delay's history. One case grows the ring for the new delay as it is asked for; there
    // the fade waits until the ring has kept enough, never playing what it does not hold.
    const struct
    {
        const char* what;
        Via via;
        int block, fade, from, to, reserve;
        bool atOnce;
    } cases[] {
        { "shorter", Via::process, 64, 100, 200, 50, 200, true },
        { "longer", Via::process, 64, 100, 50, 200, 200, true },
        { "to none", Via::directWriteAndAdd, 48, 100, 200, 0, 200, true },
        { "from none, whose blocks went by unkept", Via::process, 48, 100, 0, 120, 200, false },
        { "a fade longer than a block", Via::directWriteAndAdd, 48, 150, 30, 300, 300, true },
        { "at once without a fade", Via::process, 64, 0, 200, 50, 200, true },
        { "longer than the ring held", Via::directWriteAndAdd, 48, 100, 30, 300, 30, false },
        { "longer than the ring held, in place", Via::process, 64, 100, 30, 1000, 30, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int changeAt = 40 * c.block, total = 80 * c.block;
        qf::AlignDelay delay;
        delay.reserve (c.reserve);
        delay.prepare (c.block, c.fade);

        const auto out = runRamp (
            delay, total, c.block, [&] (int pos)
            { return pos < changeAt ? c.from : c.to; },
            [&] (int pos)
            { if (pos == changeAt) delay.reserve (c.to); },
            c.via);

        for (int t = c.from; t < changeAt; ++t)
            ASSERT_EQ (out[(size_t) t], (float) (t + 1 - c.from)) << t;

        // Without the history the ring grows with what it held (a power of two at least the
        // old delay plus a block), and the fade starts once the new delay's samples are in.
        const int latest = c.atOnce ? changeAt : changeAt + c.to + c.block;
        expectFade (out, changeAt, c.from, c.to, c.fade, c.atOnce ? changeAt : changeAt + c.block, latest, total);
    }
}

TEST (AlignDelay, ADelayAppearingAfterSkippedBlocksWaitsForItsHistory)
{
    // A delay of 30 fills the ring and goes to 0, whose blocks go by unkept; then a delay of D
    // appears. The ring holds none of the D samples before it, so the output stays on the input
    // as it comes (never silence, never what the ring held from before the stretch) until the
    // ring has kept D samples, then fades to the new delay, exact after that.
    const int block = 48, fade = 100;
    const int skipFrom = 20 * block, delayFrom = 30 * block, total = 80 * block;

    for (auto via : { Via::process, Via::directWriteAndAdd })
        for (int d : { 1, 47, 48, 100, 1000 })
        {
            SCOPED_TRACE (testing::Message() << "delay " << d << (via == Via::process ? "" : " direct"));
            qf::AlignDelay delay;
            delay.reserve (200);
            delay.prepare (block, fade);

            const auto out = runRamp (
                delay, total, block, [&] (int pos)
                { return pos < skipFrom ? 30 : (pos < delayFrom ? 0 : d); },
                [&] (int pos)
                { if (pos == delayFrom) delay.reserve (d); },
                via);

            expectFade (out, skipFrom, 30, 0, fade, skipFrom, skipFrom, delayFrom);
            expectFade (out, delayFrom, 0, d, fade, delayFrom + d, delayFrom + d + block, total);
        }
}

TEST (AlignDelay, AChangeDuringAFadeWaitsForTheFadeToEnd)
{
    // The fade from 100 to 20 is under way when 300 is asked for: it runs to its end, and the
    // fade to 300 starts with the next block.
    const int block = 64, fade = 200;
    const int changeAt = 40 * block, againAt = changeAt + block, total = 80 * block;
    const int nextBlock = (changeAt + fade + block - 1) / block * block;

    for (auto via : { Via::process, Via::directWriteAndAdd })
    {
        SCOPED_TRACE (via == Via::process ? "in place" : "direct");
        qf::AlignDelay delay;
        delay.reserve (300);
        delay.prepare (block, fade);

        const auto out = runRamp (
            delay, total, block, [&] (int pos)
            { return pos < changeAt ? 100 : (pos < againAt ? 20 : 300); },
            {}, via);

        EXPECT_EQ (expectFade (out, changeAt, 100, 20, fade, changeAt, changeAt, nextBlock), changeAt + fade);
        expectFade (out, nextBlock, 20, 300, fade, nextBlock, nextBlock, total);
    }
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

// Hosts may prepare from any thread while the message thread grows the ring. Whichever runs
// first, the ring the audio thread ends up with must hold a whole block of the new size plus
// the delay reserved, and every ring offered or retired must be freed.
TEST (AlignDelay, GrowingWhileAnotherThreadPreparesKeepsTheRingFitForTheBlock)
{
    constexpr int bigBlock = 4096;
    qf::AlignDelay delay;
    juce::AudioBuffer<float> block (2, bigBlock);

    for (int round = 0; round < 2000; ++round)
    {
        const int maxDelay = 1000 + round;
        delay.prepare (64);

        // Both threads wait at the line, so the two calls really overlap.
        std::atomic<int> ready { 0 };
        auto atTheLine = [&ready]
        {
            ++ready;
            while (ready.load() < 2)
            {}
        };

        std::thread preparer ([&]
                              {
            atTheLine();
            delay.prepare (bigBlock); });
        std::thread reserver ([&]
                              {
            atTheLine();
            delay.reserve (maxDelay); });
        preparer.join();
        reserver.join();

        // The audio thread's next two blocks: a ramp goes in and comes out one block later.
        for (int pass = 0; pass < 2; ++pass)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < bigBlock; ++i)
                    block.setSample (ch, i, (float) (pass * bigBlock + i + 1));

            delay.process (block, bigBlock, bigBlock);
        }

        ASSERT_GE (delay.getCapacity(), maxDelay) << round;
        ASSERT_EQ (block.getSample (0, 0), 1.0f) << round;
        ASSERT_EQ (block.getSample (1, bigBlock - 1), (float) bigBlock) << round;
        delay.releaseRetired();
    }
}

TEST (AlignDelay, ADelayThatMissedBlocksForgetsWhatItHeldAndComesBackFromItsInput)
{
    // A delay of 100 hears positive samples for ten blocks; then blocks go by without it (their
    // numbers jump), and it comes back to negative ones. It must put out none of the positive
    // ones again: first its input as it comes, then, once the ring holds 100 samples of the new
    // input, a fade to the delay, and after that the input delayed by 100. A delay whose
    // numbers follow on plays its history as before.
    constexpr int block = 64, delay = 100, fade = 32;

    for (const bool missed : { true, false })
    {
        SCOPED_TRACE (missed ? "blocks missed" : "every block");
        qf::AlignDelay line;
        line.reserve (delay);
        line.prepare (block, fade);
        juce::AudioBuffer<float> buffer (2, block);
        juce::uint32 number = 0;
        int t = 0;

        auto run = [&] (float sign, int blocks)
        {
            std::vector<float> out;
            for (int b = 0; b < blocks; ++b, t += block)
            {
                for (int i = 0; i < block; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, i, sign * (float) (t + i + 1));

                line.process (buffer, block, delay, ++number);
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            }
            return out;
        };

        run (1.0f, 10);
        const int back = t;
        if (missed)
            number += 5;

        const auto out = run (-1.0f, 10);

        if (! missed)
        {
            // The first 100 samples after the change are the old input, delayed.
            for (int i = 0; i < delay; ++i)
                ASSERT_EQ (out[(size_t) i], (float) (back + i - delay + 1)) << i;
            continue;
        }

        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_LE (out[i], 0.0f) << "old audio at " << i;

        EXPECT_EQ (out[0], -(float) (back + 1)); // the input as it comes
        EXPECT_TRUE (line.onItsDelay());

        for (size_t i = out.size() - block; i < out.size(); ++i)
            ASSERT_EQ (out[i], -(float) (back + (int) i - delay + 1)) << i;
    }
}
