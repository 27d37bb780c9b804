#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class QuillfernEditor;

// What the selected lane's modulation source does over the 32 steps of the current pattern.
class ModCanvas : public juce::Component
{
public:
    explicit ModCanvas (QuillfernEditor& owner) : editor (owner) {}
    ~ModCanvas() override = default;

    void paint (juce::Graphics&) override;

    QuillfernEditor& editor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModCanvas)
};
