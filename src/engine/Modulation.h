#pragma once

#include <juce_core/juce_core.h>

namespace qf
{
enum ModSource
{
    modOff,
    modStepCurve,
    modSine,
    modTriangle,
    modSawUp,
    modSawDown,
    modSquare,
    modRandom
};

// One pseudo-random value per LFO cycle; the lane is hashed in so lanes differ.
inline float randomModValue (juce::int64 cycle, int lane) noexcept
{
    auto h = ((juce::uint32) (cycle & 0xffffffff) * 0x9E3779B1u) ^ ((juce::uint32) lane * 0x9E37u);
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return (float) (h & 0xffffu) / 65535.0f;
}

// Value of an LFO source at `position` quarter notes for a cycle of `cycleLength` quarter notes.
inline float lfoValue (int source, double position, double cycleLength, int lane) noexcept
{
    const double x = position / cycleLength;
    const auto cycle = (juce::int64) std::floor (x);
    const auto f = (float) (x - (double) cycle);

    switch (source)
    {
        case modSine: return 0.5f + 0.5f * std::sin (juce::MathConstants<float>::twoPi * f);
        case modTriangle: return f < 0.5f ? 2.0f * f : 2.0f - 2.0f * f;
        case modSawUp: return f;
        case modSawDown: return 1.0f - f;
        case modSquare: return f < 0.5f ? 1.0f : 0.0f;
        case modRandom: return randomModValue (cycle, lane);
        default: return 0.5f;
    }
}
} // namespace qf
