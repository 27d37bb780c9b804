#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qf
{
// The play head handed to a hosted plugin: the host's position moved on by the offset of the
// segment the plugin is processing, so a plugin called mid-block sees where that segment starts.
class OffsetPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;

    // The host's position at the start of its block, which the processor asks for once a block.
    const juce::Optional<PositionInfo>* hostPosition = nullptr;
    double sampleRate = 44100.0;
    int offset = 0;
};
} // namespace qf
