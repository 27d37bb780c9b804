/*
 * Keeps one clamped pixel offset for the rows and mirrors it in the scroll bar. Wheel, bar and
 * programmed scrolling all end in moveTo, which calls onScroll only when the offset changes.
 */
#include "editor/LaneScroller.h"

LaneScroller::LaneScroller() : juce::ScrollBar (true)
{
    setAutoHide (false);
    setSingleStepSize (30.0);
    addListener (this);
    setVisible (false);
}

LaneScroller::~LaneScroller() { removeListener (this); }

void LaneScroller::setHeights (int contentHeight, int visibleHeight)
{
    content = juce::jmax (0, contentHeight);
    visible = juce::jmax (0, visibleHeight);
    setRangeLimits (0.0, (double) juce::jmax (content, visible), juce::dontSendNotification);
    // Clamps the old offset to the new heights: at 150, with content 400 and visible 300, it
    // becomes 100.
    moveTo (position);
    setVisible (isScrollable());
}

void LaneScroller::scrollBy (int pixels) { moveTo (position + pixels); }

void LaneScroller::scrollToShow (int top, int bottom)
{
    if (top < position)
        moveTo (top);
    else if (bottom > position + visible)
        moveTo (bottom - visible);
}

bool LaneScroller::wheelMoved (const juce::MouseWheelDetails& wheel)
{
    if (! isScrollable())
        return false;

    // A notch of a mouse wheel is a row; a touchpad's small steps move the rows as smoothly.
    const float delta = std::abs (wheel.deltaY) >= std::abs (wheel.deltaX) ? wheel.deltaY : wheel.deltaX;
    const int pixels = juce::roundToInt (-delta * (wheel.isSmooth ? 240.0f : 120.0f));
    // A step too small to round to a pixel still moves one, so slow touchpad scrolling does not
    // stall.
    scrollBy (pixels != 0 ? pixels : (delta < 0.0f ? 1 : -1));
    return true;
}

void LaneScroller::scrollBarMoved (juce::ScrollBar*, double newRangeStart) { moveTo (juce::roundToInt (newRangeStart)); }

void LaneScroller::moveTo (int newPosition)
{
    const int clamped = juce::jlimit (0, juce::jmax (0, content - visible), newPosition);
    // Set even when the offset stays, as the visible height may differ. No notification, or the
    // bar would call back into moveTo.
    setCurrentRange ((double) clamped, (double) visible, juce::dontSendNotification);

    if (clamped == position)
        return;

    position = clamped;

    if (onScroll != nullptr)
        onScroll();
}
