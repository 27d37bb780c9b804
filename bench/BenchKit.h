#pragma once

#include "IsolatedHome.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <utility>

namespace qfbench
{
constexpr double sampleRate = 48000.0;
constexpr double tempo = 120.0;

// A host transport that plays at 120 bpm from bar one; the caller moves it on after every block.
struct Transport : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (tempo);
        info.setTimeSignature (TimeSignature {});
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / sampleRate);
        info.setPpqPosition ((double) samples * tempo / (60.0 * sampleRate));
        info.setIsPlaying (true);
        return info;
    }

    juce::int64 samples = 0;
};
} // namespace qfbench
