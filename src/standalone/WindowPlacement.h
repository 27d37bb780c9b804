#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qf
{
// Moves a top-level window, with its frame and title bar, back inside the work area of the
// display it is on, keeping its size; nothing happens to a window that is inside already. Where
// it is larger than the work area, its top left corner goes to the work area's.
void keepWindowOnScreen (juce::Component& window);
} // namespace qf
