#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace qf
{
// The forms in which Quillfern's saved state reaches a file, each as the state bytes it holds,
// to be offered to the processor in order: the file itself (a preset, or the bytes a host
// saved), then, for a VST3 preset file (.vstpreset, as VST3 hosts export them), its component
// chunk.
std::vector<juce::MemoryBlock> stateCandidates (const juce::MemoryBlock& fileData);
} // namespace qf
