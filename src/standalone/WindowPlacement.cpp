/*
 * Clamps a window's framed rectangle into its display's work area, one axis at a time, and does
 * nothing while the window has no peer or no display is found.
 */
#include "standalone/WindowPlacement.h"

namespace qf
{
void keepWindowOnScreen (juce::Component& window)
{
    auto* peer = window.getPeer();

    if (peer == nullptr)
        return;

    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds());

    if (display == nullptr)
        return;

    // The window manager's frame around it counts: its title bar is what a musician drags.
    const auto frame = peer->getFrameSize();
    const auto framed = frame.addedTo (window.getScreenBounds());
    const auto area = display->userArea;

    // With an area of 0 to 1080, a length of 1000 starting at 200 moves to 80. A length of 1200
    // would give -120, so jmax comes last and puts it at 0.
    const auto place = [] (int start, int length, int areaStart, int areaLength)
    { return juce::jmax (areaStart, juce::jmin (start, areaStart + areaLength - length)); };

    const juce::Point<int> topLeft { place (framed.getX(), framed.getWidth(), area.getX(), area.getWidth()),
                                     place (framed.getY(), framed.getHeight(), area.getY(), area.getHeight()) };

    // The component's position excludes the frame, so its left and top are added back.
    if (topLeft != framed.getTopLeft())
        window.setTopLeftPosition (topLeft + juce::Point<int> (frame.getLeft(), frame.getTop()));
}
} // namespace qf
