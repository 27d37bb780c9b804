#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// How far the lane rows are scrolled, shared by the lane list and the step grid so that each
// grid row stays beside its lane, and the bar that shows and moves it. The rows scroll only when
// the window cannot be as tall as its lanes need on its screen, even at its smallest zoom; the
// bar hides while every row fits.
class LaneScroller : public juce::ScrollBar,
                     private juce::ScrollBar::Listener
{
public:
    LaneScroller();
    ~LaneScroller() override;

    int offset() const noexcept { return position; } // pixels the rows have moved up

    // The rows' whole height and the height they are shown in, in pixels; keeps the offset
    // within what is left to scroll.
    void setHeights (int contentHeight, int visibleHeight);
    bool isScrollable() const noexcept { return content > visible; }

    void scrollBy (int pixels);
    // Scrolls as little as needed to show the rows' span [top, bottom).
    void scrollToShow (int top, int bottom);
    // A wheel over the rows scrolls them; false when there is nothing to scroll.
    bool wheelMoved (const juce::MouseWheelDetails& wheel);

    std::function<void()> onScroll; // after every change of the offset

private:
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void moveTo (int newPosition);

    int position = 0, content = 0, visible = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LaneScroller)
};
