#pragma once

#include <juce_core/juce_core.h>

namespace qf
{
// Whether the standalone app's input could hear its own output: a computer's built-in microphone
// picking up its built-in speakers. Then the input starts muted; with an audio interface, or
// through JACK, where the musician connects what they mean, it passes at once.
//
// `inputName` and `outputName` are the audio device's names as the framework lists them;
// `captureCards` names the machine's sound cards that can record (their drivers and names, as
// the system lists them), which tells where the desktop's default input goes.
bool inputMayFeedBack (const juce::String& deviceType, const juce::String& inputName, const juce::String& outputName,
                       const juce::StringArray& captureCards);

// The sound cards of this machine that can record, from /proc/asound: "driver - name" each.
juce::StringArray captureCards();
} // namespace qf
