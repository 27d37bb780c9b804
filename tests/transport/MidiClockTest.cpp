#include "transport/MidiClock.h"

#include <gtest/gtest.h>

#include <cmath>

// A MIDI clock followed block by block: positions locked to the pulses, a tempo that holds still
// when pulses arrive a little early or late, and Start, Stop, Continue and Song Position.

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

juce::MidiMessage songPosition (int sixteenths) { return juce::MidiMessage::songPositionPointer (sixteenths); }

// Sends a clock to the follower block by block: messages are queued at absolute sample times
// and handed over in the block they fall in.
struct ClockSender
{
    void at (double sample, const juce::MidiMessage& message) { queue.addEvent (message, (int) std::llround (sample)); }

    // Pulses at `bpm` from `from` for `beats` quarter notes, each early or late by up to
    // `jitterSamples`, or delivered `bunch` at a time; returns when the next would be due.
    double pulses (double from, double bpm, double beats, double jitterSamples = 0.0, int bunch = 1)
    {
        const double spacing = 60.0 * rate / (bpm * qf::MidiClock::pulsesPerQuarter);
        const int count = (int) std::lround (beats * qf::MidiClock::pulsesPerQuarter);
        juce::Random random (7);

        for (int k = 0; k < count; ++k)
            at (from + (k - k % bunch) * spacing + (random.nextDouble() * 2.0 - 1.0) * jitterSamples, juce::MidiMessage::midiClock());

        return from + count * spacing;
    }

    // Runs blocks up to `sample`; returns the position the last one started at.
    juce::Optional<juce::AudioPlayHead::PositionInfo> runTo (double sample)
    {
        juce::Optional<juce::AudioPlayHead::PositionInfo> last;

        while (now + blockSize <= sample)
        {
            juce::MidiBuffer block;
            block.addEvents (queue, now, blockSize, -now);
            last = clock.nextBlock (block, blockSize, rate);
            now += blockSize;
        }

        return last;
    }

    qf::MidiClock clock;
    juce::MidiBuffer queue;
    int now = 0;
};
} // namespace

TEST (MidiClock, StartAndPulsesPlayFromTheFirstPulseAtTheirTempo)
{
    ClockSender sender;
    EXPECT_FALSE (sender.runTo (4096)->getIsPlaying()) << "no clock yet";

    sender.at (5000, juce::MidiMessage::midiStart());
    const double end = sender.pulses (5000, 120.0, 8.0);
    const auto info = *sender.runTo (end);

    ASSERT_TRUE (info.getIsPlaying());
    EXPECT_NEAR (*info.getBpm(), 120.0, 0.01);

    // Where the pulses say the block started: 120 bpm from the first pulse at sample 5000.
    const double blockStart = (double) (sender.now - blockSize);
    EXPECT_NEAR (*info.getPpqPosition(), (blockStart - 5000.0) / 24000.0, 1.0 / 24.0 / 100.0);
}

TEST (MidiClock, TempoHoldsStillWhenPulsesWaverOrBunch)
{
    // Pulses up to 1.5 ms early or late, or three at a time, as busy MIDI drivers deliver them.
    for (const auto [jitter, bunch] : { std::pair { 72.0, 1 }, std::pair { 0.0, 3 } })
    {
        SCOPED_TRACE (testing::Message() << "jitter " << jitter << ", bunches of " << bunch);
        ClockSender sender;
        sender.at (0, juce::MidiMessage::midiStart());
        const double end = sender.pulses (0, 128.0, 16.0, jitter, bunch);

        double lowest = 1.0e9, highest = 0.0, latestPosition = 0.0;

        for (double t = 4.0 * 22500.0; t < end; t += blockSize)
        {
            const auto info = *sender.runTo (t);
            lowest = juce::jmin (lowest, *info.getBpm());
            highest = juce::jmax (highest, *info.getBpm());

            // The position never runs backwards.
            EXPECT_GE (*info.getPpqPosition(), latestPosition);
            latestPosition = *info.getPpqPosition();
        }

        EXPECT_GT (lowest, 128.0 * 0.99);
        EXPECT_LT (highest, 128.0 * 1.01);
    }
}

TEST (MidiClock, StopHoldsContinueResumesSongPositionLocates)
{
    ClockSender sender;
    sender.at (0, juce::MidiMessage::midiStart());
    double t = sender.pulses (0, 120.0, 2.0); // 48 pulses: the next one plays quarter note 2
    sender.at (t, juce::MidiMessage::midiStop());
    auto info = *sender.runTo (t + 10000);
    EXPECT_FALSE (info.getIsPlaying());
    EXPECT_DOUBLE_EQ (*info.getPpqPosition(), 2.0);

    // Continue: the next pulse plays where it stopped.
    t += 20000;
    sender.at (t, juce::MidiMessage::midiContinue());
    t = sender.pulses (t + 100, 120.0, 1.0);
    info = *sender.runTo (t);
    EXPECT_TRUE (info.getIsPlaying());
    EXPECT_NEAR (*info.getPpqPosition(), 3.0, 0.05);

    // Stopped, located to bar 5 (64 sixteenths: quarter note 16), continued from there.
    sender.at (t, juce::MidiMessage::midiStop());
    sender.at (t + 1000, songPosition (64));
    info = *sender.runTo (t + 5000);
    EXPECT_FALSE (info.getIsPlaying());
    EXPECT_DOUBLE_EQ (*info.getPpqPosition(), 16.0);

    sender.at (t + 6000, juce::MidiMessage::midiContinue());
    const double end = sender.pulses (t + 6100, 120.0, 1.0);
    info = *sender.runTo (end);
    EXPECT_TRUE (info.getIsPlaying());
    EXPECT_NEAR (*info.getPpqPosition(), 17.0, 0.05);

    // Pulses that stop coming without a Stop: stopped after half a second.
    info = *sender.runTo (end + 0.6 * rate);
    EXPECT_FALSE (info.getIsPlaying());
}
