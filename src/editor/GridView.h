#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class QuillfernEditor;

// The 32-step grid: a row per lane in use, lined up with the lane list, under the loop bar and
// the step numbers.
class GridView : public juce::Component
{
public:
    explicit GridView (QuillfernEditor& owner) : editor (owner) {}
    ~GridView() override = default;

    void paint (juce::Graphics&) override;

    float columnWidth() const noexcept { return (float) getWidth() / 32.0f; }

    QuillfernEditor& editor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridView)
};
