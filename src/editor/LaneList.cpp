#include "editor/LaneList.h"
#include "editor/PluginEditor.h"

int LaneList::rowAt (int y) const { return y < headerHeight ? -1 : (y - headerHeight) / editor.laneRowHeight; }
void LaneList::mouseMove (const juce::MouseEvent&) {}
void LaneList::mouseExit (const juce::MouseEvent&) {}
void LaneList::mouseDown (const juce::MouseEvent&) {}
void LaneList::paint (juce::Graphics&) {}
juce::String LaneList::getTooltip() { return {}; }
