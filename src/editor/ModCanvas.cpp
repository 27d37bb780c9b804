#include "editor/ModCanvas.h"
#include "editor/PluginEditor.h"

void ModCanvas::paint (juce::Graphics&) {}
