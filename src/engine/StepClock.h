#pragma once

#include <juce_core/juce_core.h>

namespace qf
{
// Maps quarter-note positions to steps. Steps come in swung pairs of two step lengths: the
// first of a pair lasts swing × length, the second (2 − swing) × length; the unwrapped step
// number is then folded into the loop range.
struct StepClock
{
    double stepLength = 0.25; // quarter notes per step
    double swing = 1.0;       // 1 (straight) to 1.5 (full swing)
    int loopFirst = 0;        // first step of the loop, from 0
    int loopLength = 32;

    // Step number of a position before it is folded into the loop; negative before bar one.
    juce::int64 stepNumber (double position) const noexcept
    {
        const double pairLength = 2.0 * stepLength;
        const auto pair = floorToInt64 (position / pairLength);
        const double within = position - pairLength * (double) pair;
        return 2 * pair + (within >= swing * stepLength ? 1 : 0);
    }

    // std::floor without the library call the baseline instruction set needs for it.
    static juce::int64 floorToInt64 (double x) noexcept
    {
        const auto truncated = (juce::int64) x;
        return (double) truncated > x ? truncated - 1 : truncated;
    }

    int wrap (juce::int64 step) const noexcept
    {
        const juce::int64 length = loopLength;
        const auto within = step % length;
        return loopFirst + (int) (within < 0 ? within + length : within);
    }

    int stepAt (double position) const noexcept { return wrap (stepNumber (position)); }

    // Position where an unwrapped step begins.
    double stepStart (juce::int64 step) const noexcept
    {
        const auto pair = step >= 0 ? step / 2 : -((-step + 1) / 2);
        return 2.0 * stepLength * (double) pair + ((step - 2 * pair) != 0 ? swing * stepLength : 0.0);
    }
};
} // namespace qf
