#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace qf
{
// The host transport of an offline render: playing in 4/4 from bar 1 at a fixed tempo. The
// renderer sets `samples` to the position of each block's first sample before processing it.
struct RenderTransport : juce::AudioPlayHead
{
    RenderTransport (double rate, double bpm) : sampleRate (rate), tempo (bpm) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        const double quarters = (double) samples * tempo / (60.0 * sampleRate);
        const double bars = std::floor (quarters / 4.0);

        PositionInfo info;
        info.setBpm (tempo);
        info.setTimeSignature (TimeSignature {});
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / sampleRate);
        info.setPpqPosition (quarters);
        info.setPpqPositionOfLastBarStart (bars * 4.0);
        info.setBarCount ((juce::int64) bars);
        info.setIsPlaying (true);
        return info;
    }

    double sampleRate, tempo;
    juce::int64 samples = 0;
};
} // namespace qf
