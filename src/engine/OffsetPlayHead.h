#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qf
{
// The play head handed to a hosted plugin: the host's position moved on by the offset of the
// segment the plugin is processing, so a plugin called mid-block sees where that segment starts.
class OffsetPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position != nullptr ? *position : juce::nullopt; }

    // The host's position at the start of its block, moved on by `offset` samples.
    static juce::Optional<PositionInfo> moved (juce::Optional<PositionInfo> hostPosition, int offset, double sampleRate);

    // Sets what the plugin will see: `movedPosition`, where the segment at `offset` starts, which
    // the processor keeps as it is while the plugin runs.
    void set (const juce::Optional<PositionInfo>& movedPosition, int offsetToUse)
    {
        position = &movedPosition;
        offset = offsetToUse;
    }

    int offset = 0;

private:
    const juce::Optional<PositionInfo>* position = nullptr;
};
} // namespace qf
