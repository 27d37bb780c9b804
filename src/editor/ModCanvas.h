#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class QuillfernEditor;

// What the selected lane's modulation source does over the 32 steps of the current pattern: the
// step curve as bars the user draws, or the LFO's waveform.
class ModCanvas : public juce::Component
{
public:
    explicit ModCanvas (QuillfernEditor& owner) : editor (owner) {}
    ~ModCanvas() override = default;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    QuillfernEditor& editor;
    int lastColumn = -1;
    float lastValue = 0.0f;

private:
    float plotHeight() const noexcept { return (float) juce::jmax (getHeight() - 16, 0); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModCanvas)
};
