#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace qf
{
// The indexes, in order, of a hosted plugin's parameters that a knob may move: its automatable,
// user-facing controls. Not its meters or the settings its host owns (buffer size, sample rate),
// which are not automatable, and not a VST3 program change, which would load a program over the
// plugin's settings whenever a knob wrote into it. The automatic knob links, their reset and the
// list a knob's menu offers all follow it.
std::vector<int> linkableParameters (juce::AudioPluginInstance& plugin);
} // namespace qf
