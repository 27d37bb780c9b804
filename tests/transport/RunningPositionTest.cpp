#include "transport/RunningPosition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// A transport reported only when it changes, carried forward by the blocks played between.

namespace
{
constexpr double rate = 48000.0;

qf::TimeReport rolling (double bpm)
{
    qf::TimeReport report;
    report.speed = 1.0;
    report.beatsPerMinute = bpm;
    return report;
}
} // namespace

TEST (RunningPosition, KnowsNothingBeforeTheFirstReport)
{
    qf::RunningPosition position (rate);
    position.advance (512);
    EXPECT_FALSE (position.position().hasValue());
}

TEST (RunningPosition, WorksOutTheQuarterNotesFromWhatTheHostSends)
{
    struct Case
    {
        const char* what;
        qf::TimeReport report;
        double quarters, lastBarStart;
        juce::int64 barCount;
    };

    auto withBeat = rolling (120.0);
    withBeat.beat = 6.5;

    // As Ardour and jalv send it: no beat, the bar (from 0) and the beat within it.
    auto withBar = rolling (120.0);
    withBar.bar = 2;
    withBar.barBeat = 1.5;
    withBar.beatsPerBar = 4.0;
    withBar.beatUnit = 4;

    // Beats of an eighth note: three of them are one and a half quarter notes.
    auto inEighths = rolling (240.0);
    inEighths.bar = 1;
    inEighths.barBeat = 3.0;
    inEighths.beatsPerBar = 6.0;
    inEighths.beatUnit = 8;

    // Only the frame: the musical position follows from it at the tempo.
    auto onlyFrame = rolling (120.0);
    onlyFrame.frame = 72000; // 1.5 s at 2 quarter notes a second

    for (const auto& c : { Case { "beat", withBeat, 6.5, 4.0, 1 },
                           Case { "bar and bar beat", withBar, 9.5, 8.0, 2 },
                           Case { "bar and bar beat in eighths", inEighths, 4.5, 3.0, 1 },
                           Case { "frame", onlyFrame, 3.0, 0.0, 0 } })
    {
        qf::RunningPosition position (rate);
        position.receive (c.report);
        const auto info = position.position();
        ASSERT_TRUE (info.hasValue()) << c.what;
        EXPECT_DOUBLE_EQ (info->getPpqPosition().orFallback (-1.0), c.quarters) << c.what;
        EXPECT_DOUBLE_EQ (info->getPpqPositionOfLastBarStart().orFallback (-1.0), c.lastBarStart) << c.what;
        EXPECT_EQ (info->getBarCount().orFallback (-1), c.barCount) << c.what;
        EXPECT_DOUBLE_EQ (info->getBpm().orFallback (0.0), 120.0) << c.what;
        EXPECT_TRUE (info->getIsPlaying()) << c.what;
    }
}

TEST (RunningPosition, RollsOnBetweenReportsAtTheirSpeedAndTempo)
{
    auto start = rolling (90.0);
    start.bar = 0;
    start.barBeat = 0.0;
    start.frame = 1000;

    qf::RunningPosition position (rate);
    position.receive (start);

    // 333 blocks of 333 samples: 110889 samples, at 1.5 quarter notes a second.
    for (int block = 0; block < 333; ++block)
        position.advance (333);

    auto info = *position.position();
    EXPECT_NEAR (*info.getPpqPosition(), 110889.0 / rate * 1.5, 1.0e-9);
    EXPECT_EQ (*info.getTimeInSamples(), 1000 + 110889);
    EXPECT_EQ (*info.getBarCount(), 0); // 3.47 quarter notes: still the first bar
    EXPECT_TRUE (info.getIsPlaying());

    // A tempo change alone keeps the position and rolls on at the new tempo.
    qf::TimeReport faster;
    faster.beatsPerMinute = 180.0;
    position.receive (faster);
    const double before = *position.position()->getPpqPosition();
    position.advance (48000);
    EXPECT_NEAR (*position.position()->getPpqPosition(), before + 3.0, 1.0e-9);

    // Half speed: half as far.
    qf::TimeReport slower;
    slower.speed = 0.5;
    position.receive (slower);
    position.advance (48000);
    EXPECT_NEAR (*position.position()->getPpqPosition(), before + 4.5, 1.0e-9);
}

TEST (RunningPosition, StopsLocatesAndTakesAReportMidBlock)
{
    auto start = rolling (120.0);
    start.beat = 8.0;

    qf::RunningPosition position (rate);
    position.receive (start);
    position.advance (24000);
    EXPECT_DOUBLE_EQ (*position.position()->getPpqPosition(), 9.0);

    // Stopped: it stays where it stopped, however long the blocks go on.
    qf::TimeReport stop;
    stop.speed = 0.0;
    position.receive (stop);
    position.advance (96000);
    EXPECT_FALSE (position.position()->getIsPlaying());
    EXPECT_FALSE (position.isRolling());
    EXPECT_DOUBLE_EQ (*position.position()->getPpqPosition(), 9.0);

    // A locate while rolling jumps, then rolls on from there.
    auto locate = rolling (120.0);
    locate.beat = 32.0;
    position.receive (locate);
    EXPECT_DOUBLE_EQ (*position.position()->getPpqPosition(), 32.0);
    position.advance (12000);
    EXPECT_DOUBLE_EQ (*position.position()->getPpqPosition(), 32.5);

    // A report 4800 samples into the block holds for that sample: the block began 0.2 quarter
    // notes before it.
    auto midBlock = rolling (120.0);
    midBlock.beat = 4.0;
    position.receive (midBlock, 4800);
    EXPECT_NEAR (*position.position()->getPpqPosition(), 3.8, 1.0e-12);
}

TEST (RunningPosition, IgnoresValuesNoTransportCouldHave)
{
    auto start = rolling (120.0);
    start.beat = 4.0;
    start.beatsPerBar = 4.0;
    start.beatUnit = 4;

    qf::RunningPosition position (rate);
    position.receive (start);

    qf::TimeReport nonsense;
    nonsense.speed = std::numeric_limits<double>::quiet_NaN();
    nonsense.beatsPerMinute = -10.0;
    nonsense.beatUnit = 0;
    nonsense.beatsPerBar = std::numeric_limits<double>::infinity();
    position.receive (nonsense);
    position.advance (24000);

    const auto info = *position.position();
    EXPECT_TRUE (info.getIsPlaying());
    EXPECT_DOUBLE_EQ (*info.getBpm(), 120.0);
    EXPECT_DOUBLE_EQ (*info.getPpqPosition(), 5.0);
    EXPECT_EQ (info.getTimeSignature()->numerator, 4);
    EXPECT_EQ (info.getTimeSignature()->denominator, 4);
}
