#include "transport/RunningPosition.h"

#include <cmath>

namespace qf
{
namespace
{
    bool usable (const juce::Optional<double>& value) { return value.hasValue() && std::isfinite (*value); }
} // namespace

RunningPosition::RunningPosition (double rate) : sampleRate (rate > 0.0 ? rate : 44100.0) {}

void RunningPosition::receive (const TimeReport& report, int framesIntoBlock)
{
    // Where the transport has got to becomes the new starting point, at the speed and tempo it
    // has played at so far; what the report says then replaces it.
    frame = currentFrame();

    if (quarters.hasValue())
        quarters = currentQuarters();

    framesSinceReport = 0.0;
    readMeter (report);

    if (usable (report.speed))
        speed = *report.speed;

    if (report.frame.hasValue())
        frame = (double) *report.frame;

    readPosition (report);
    known = true;

    // The report holds for a sample inside the block: the block began that much earlier.
    framesSinceReport = -(double) framesIntoBlock;
}

void RunningPosition::readMeter (const TimeReport& report)
{
    if (report.beatUnit.hasValue() && *report.beatUnit >= 1 && *report.beatUnit <= 256)
    {
        beatUnit = *report.beatUnit;
        meterKnown = true;
    }

    if (usable (report.beatsPerBar) && *report.beatsPerBar > 0.0 && *report.beatsPerBar <= 1024.0)
    {
        beatsPerBar = *report.beatsPerBar;
        meterKnown = true;
    }

    if (usable (report.beatsPerMinute) && *report.beatsPerMinute > 0.0)
    {
        tempo = beatsToQuarters (*report.beatsPerMinute);
        tempoKnown = true;
    }
}

void RunningPosition::readPosition (const TimeReport& report)
{
    const auto barOffset = [&]
    { return beatsToQuarters ((double) *report.bar * beatsPerBar + (usable (report.barBeat) ? *report.barBeat : 0.0)); };

    if (usable (report.beat))
    {
        quarters = beatsToQuarters (*report.beat);
        firstBarStart = report.bar.hasValue() ? *quarters - barOffset() : 0.0;
    }
    else if (report.bar.hasValue())
    {
        quarters = barOffset();
        firstBarStart = 0.0;
    }
    else if (report.frame.hasValue())
    {
        // Only a sample position: the musical one follows from it at the tempo, as if it had
        // held since the start.
        quarters = frame * quartersPerSample();
        firstBarStart = 0.0;
    }
}

void RunningPosition::advance (int frames)
{
    // Counted from the report rather than added up block by block, so that a position comes out
    // as a host working it out from its own sample count would give it.
    if (known)
        framesSinceReport += (double) frames;
}

juce::Optional<RunningPosition::PositionInfo> RunningPosition::position() const
{
    if (! known)
        return {};

    PositionInfo info;
    info.setIsPlaying (speed != 0.0);
    const double now = currentFrame();
    info.setTimeInSamples ((juce::int64) std::llround (now));
    info.setTimeInSeconds (now / sampleRate);

    if (tempoKnown)
        info.setBpm (tempo);

    if (meterKnown)
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { (int) beatsPerBar, beatUnit });

    if (quarters.hasValue())
    {
        const double position = currentQuarters();
        const double barLength = beatsToQuarters (beatsPerBar);
        const double bars = std::floor ((position - firstBarStart) / barLength);
        info.setPpqPosition (position);

        if (std::abs (bars) < 1.0e15) // a count the bar number can hold
        {
            info.setBarCount ((juce::int64) bars);
            info.setPpqPositionOfLastBarStart (firstBarStart + bars * barLength);
        }
    }

    return info;
}
} // namespace qf
