#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qf
{
// Tooltips for a window, shown by a tooltip window that exists only while the mouse is over
// the window. A tooltip window asks the display for the mouse position several times a second
// for as long as it lives, and a plugin's window stays open in a DAW for hours while the mouse
// is busy elsewhere.
class HoverTooltips : public juce::MouseListener
{
public:
    HoverTooltips (juce::Component& owner, int millisecondsBeforeTipAppears);
    ~HoverTooltips() override;

    juce::TooltipWindow* window() const noexcept { return tooltips.get(); }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

private:
    juce::Component& owner;
    const int delay;
    std::unique_ptr<juce::TooltipWindow> tooltips;

    JUCE_DECLARE_NON_COPYABLE (HoverTooltips)
};
} // namespace qf
