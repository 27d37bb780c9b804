#pragma once

#include "model/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace qf
{
// The plain values of Quillfern's own parameters, side by side, for the audio thread. The value
// tree state keeps each one in an adapter object of its own on the heap, a cache line apiece; a
// lane reads about twenty of them every block, which with sixteen lanes walked several hundred
// lines past the hosted plugins' working sets. Here a lane's values share two lines.
//
// They follow the parameters through a listener, as the value tree state's own do, and are
// worked out from each parameter the same way, so both always hold the same numbers.
class ParameterValues : private juce::AudioProcessorParameter::Listener
{
public:
    ParameterValues() = default;
    ~ParameterValues() override;

    // Takes the parameters' current values and follows them from then on.
    void follow (juce::AudioProcessorValueTreeState& state);

    float global (GlobalParam p) const noexcept { return globals[(size_t) p].load (std::memory_order_relaxed); }
    float lane (int lane, int p) const noexcept { return lanes[(size_t) lane][(size_t) p].load (std::memory_order_relaxed); }

    // For exchanging two lanes' settings in one step, ahead of their parameters.
    std::atomic<float>& laneSlot (int lane, int p) noexcept { return lanes[(size_t) lane][(size_t) p]; }

    // Counts the changes to a lane's values: a reader that saw the same count before has seen
    // every value as it is now. An exchange of slots is not counted.
    juce::uint32 laneChanges (int lane) const noexcept { return changes[(size_t) lane].load (std::memory_order_acquire); }

private:
    void parameterValueChanged (int parameterIndex, float) override;
    void parameterGestureChanged (int, bool) override {}

    struct Followed
    {
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<float>* value = nullptr;
        int lane = -1; // -1 for a global one
    };

    void followOne (juce::AudioProcessorValueTreeState& state, const juce::String& id, std::atomic<float>& value, int lane);

    struct alignas (64) LaneValues : std::array<std::atomic<float>, paramsPerLane>
    {
    };

    std::array<std::atomic<float>, numGlobalParams> globals {};
    std::array<LaneValues, maxLanes> lanes {};
    std::array<std::atomic<juce::uint32>, maxLanes> changes {};
    std::vector<Followed> byIndex; // by the parameter's index in its processor
};
} // namespace qf
