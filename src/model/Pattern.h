#pragma once

#include "model/Parameters.h"

#include <array>
#include <atomic>

namespace qf
{
// One of the twelve step patterns: per lane, which steps are on, which of them start a new
// note, and the step curve. Every field is atomic so the editor and the audio thread share it
// without a lock; edits store whole words.
struct Pattern
{
    std::array<std::atomic<juce::uint32>, maxLanes> steps {};
    std::array<std::atomic<juce::uint32>, maxLanes> starts {};
    std::array<std::array<std::atomic<float>, numSteps>, maxLanes> curve {};

    Pattern() { clear(); }

    void clear();
    void clearLane (int lane);
    void swapLanes (int a, int b);
};
} // namespace qf
