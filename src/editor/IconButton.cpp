#include "editor/IconButton.h"

// Placeholder until the glyphs are drawn.
void IconButton::paintButton (juce::Graphics& g, bool, bool) { g.drawRect (getLocalBounds()); }
