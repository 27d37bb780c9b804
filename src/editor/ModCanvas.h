#pragma once

#include "editor/LaneViewHost.h"
#include "state/EditHistory.h"

#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

// What the selected lane's modulation source does over the 32 steps of the current pattern: the
// step curve as bars the user draws, or the LFO's waveform.
class ModCanvas : public juce::Component
{
public:
    ModCanvas (QuillfernProcessor& p, LaneViewHost& h) : proc (p), host (h) { setOpaque (true); }
    ~ModCanvas() override = default;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override { drawing.reset(); }
    void paint (juce::Graphics&) override;

    // Repaints the columns of the steps the playing step left and entered.
    void playingStepMoved (int from, int to);

    int lastColumn = -1;
    float lastValue = 0.0f;

private:
    QuillfernProcessor& proc;
    LaneViewHost& host;

    float plotHeight() const noexcept { return (float) juce::jmax (getHeight() - 16, 0); }
    const juce::Image& frameLayer (juce::Colour laneColour, float scale);
    void paintFrame (juce::Graphics&, juce::Colour laneColour);
    const juce::Path& lfoShape (int source, int rateIndex, int lane);

    std::optional<qf::EditHistory::Scope> drawing; // one stroke is one undoable edit
    juce::Image frame;
    juce::String frameKey;
    juce::Path shape; // the stroked outline of the LFO's line
    juce::String shapeKey;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModCanvas)
};
