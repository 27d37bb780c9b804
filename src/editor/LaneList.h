#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class QuillfernEditor;

// The column of lanes left of the step grid: one row per lane in use, in chain order, with its
// on/off light, plugin name and meter, and an add row below.
class LaneList : public juce::Component,
                 public juce::TooltipClient
{
public:
    explicit LaneList (QuillfernEditor& owner) : editor (owner) {}
    ~LaneList() override = default;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    juce::String getTooltip() override;

    static constexpr int headerHeight = 30;

    // The lane row under y, the lane count for the add row, or -1.
    int rowAt (int y) const;

    std::array<float, 16> levels {}; // meter level per lane slot, written by the editor's timer
    QuillfernEditor& editor;
    int hoverRow = -1;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LaneList)
};
