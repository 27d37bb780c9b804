#include "TestKit.h"

#include "engine/AlignDelay.h"

using namespace qftest;

namespace
{
// The two ways a block goes through: delayed in place, or written straight into the ring and
// then added, delayed, to a silent output. Either way a block at a delay of 0 skips the ring,
// as the engine's blocks do.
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
        else if (delayAt (pos) == 0)
        {
            delay.skip();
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
            delay.addTo (buffer.getArrayOfWritePointers(), block, delayAt (pos));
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
    const struct
    {
        Via via;
        int block, total;
    } cases[] { { Via::process, 64, 2048 }, { Via::process, 48, 2016 }, { Via::directWriteAndAdd, 64, 2048 }, { Via::directWriteAndAdd, 48, 2016 } };

    for (const auto& c : cases)
        for (int delaySamples : { 0, 1, 63, 64, 65, 200, 448 })
        {
            SCOPED_TRACE (testing::Message() << "block " << c.block << " delay " << delaySamples
                                             << (c.via == Via::process ? "" : " direct"));
            qf::AlignDelay delay;
            delay.prepare (c.block);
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

TEST (AlignDelay, ADelayAppearingAfterSkippedBlocksStartsFromSilence)
{
    // A delay of 30 fills the ring, a stretch at 0 goes by unkept, then a delay of D appears:
    // its first D samples are silence, never what the ring held from before the stretch, and
    // after them the input is exact, D late. Some cases grow the ring as the delay appears.
    const int block = 48;
    const int skipFrom = 20 * block, delayFrom = 25 * block, total = 60 * block;

    for (auto via : { Via::process, Via::directWriteAndAdd })
        for (int d : { 1, 47, 48, 100, 1000 })
        {
            SCOPED_TRACE (testing::Message() << "delay " << d << (via == Via::process ? "" : " direct"));
            qf::AlignDelay delay;
            delay.reserve (200);
            delay.prepare (block);

            const auto out = runRamp (
                delay, total, block, [&] (int pos)
                { return pos < skipFrom ? 30 : (pos < delayFrom ? 0 : d); },
                [&] (int pos)
                { if (pos == delayFrom) delay.reserve (d); },
                via);

            for (int i = skipFrom; i < delayFrom; ++i)
                ASSERT_EQ (out[(size_t) i], (float) (i + 1)) << i;
            for (int i = delayFrom; i < total; ++i)
                ASSERT_EQ (out[(size_t) i], i - delayFrom < d ? 0.0f : (float) (i - d + 1)) << i;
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
