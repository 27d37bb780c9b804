#include "editor/GridView.h"
#include "editor/PluginEditor.h"

void GridView::paint (juce::Graphics&) {}
