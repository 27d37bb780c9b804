#pragma once

#include "editor/LaneViewHost.h"
#include "state/EditHistory.h"

#include <optional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

// The 32-step grid of the current pattern: a row per lane in use, lined up with the lane list,
// under the loop bar and the step numbers. On-steps show as one block per segment. Clicks and
// drags paint or erase steps and set the loop; every edit goes straight into the pattern.
class GridView : public juce::Component,
                 public juce::SettableTooltipClient
{
public:
    GridView (QuillfernProcessor& p, LaneViewHost& h) : proc (p), host (h) { setOpaque (true); }
    ~GridView() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void paint (juce::Graphics&) override;
    // Scrolls the rows when they do not all fit.
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    // To a screen reader the grid is its focus cell: "Lane 2 step 5", with "on" or "off" as value.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    juce::String focusCellTitle() const;
    bool focusCellIsOn() const;

    static constexpr int loopBarBottom = 11;
    static constexpr int rowsTop = 30;

    enum DragMode
    {
        none,
        loopStartEdge,
        loopEndEdge,
        wholeLoop,
        paintSteps
    };

    float columnWidth() const noexcept { return (float) getWidth() / 32.0f; }
    int columnAt (float x) const noexcept;

    // Repaints what a move of the playing step changes, and nothing else.
    void playingStepMoved (int from, int to);

    // What the grid says while steps are waiting for time to run: how to make them play. Empty
    // while the transport plays or no lane has a step.
    juce::String clockHint() const;

    // The segment [first, last] holding on-step k of the masks.
    static juce::Range<int> segmentAt (juce::uint32 steps, juce::uint32 starts, int k);

    QuillfernProcessor& proc;
    LaneViewHost& host;
    int dragMode = none;
    int pressLane = 0;
    int pressStep = 0;
    int loopFirst = 0;
    int loopLast = 0;
    juce::uint32 pressSteps = 0;
    juce::uint32 pressStarts = 0;
    bool paintOn = true;
    int focusLane = 0, focusStep = 0; // the cell the keys work on
    int layerRenders = 0;             // how often the cells were drawn anew, for tests

private:
    void pressRow (const juce::MouseEvent&, int row);
    void pressLoopBar (const juce::MouseEvent&);
    void dragLoop (int column);
    bool draggingLoop() const noexcept { return dragMode == loopStartEdge || dragMode == loopEndEdge || dragMode == wholeLoop; }
    void loopGesture (bool starting); // a loop drag is one gesture on both loop parameters
    void dragSteps (int column);
    void setStep (int lane, int step, bool on);
    void eraseSegment (int lane, int step);
    void paintAlong (int lane, int from, int to);
    void storeRow (int lane, juce::uint32 steps, juce::uint32 starts);
    int focusRow() const;                 // focusLane, within the lanes in use
    void focusCellChanged();              // tells a screen reader, and shows the cell
    juce::Range<int> currentLoop() const; // first and last loop step, 0-based and inclusive
    juce::Rectangle<int> columnsArea (juce::Range<int> steps) const;
    const juce::Image& stepsLayer (int lanesInUse, float scale);
    void paintGrid (juce::Graphics&, int scroll); // everything, with the rows scrolled up by `scroll`
    void paintLayer (juce::Graphics&, int lanesInUse);
    int layerHeight (int lanesInUse) const noexcept;
    void paintSegments (juce::Graphics&, int lanesInUse);
    void paintSelectionOutline (juce::Graphics&, juce::Rectangle<float> outline);
    juce::Rectangle<float> segmentBlock (int lane, juce::Range<int> segment) const;
    juce::Rectangle<int> clockHintArea() const;
    void paintClockHint (juce::Graphics&);
    void paintNote (juce::Graphics&, const juce::String& text, const juce::Font&, juce::Rectangle<float> area, bool atRight);

    std::optional<qf::EditHistory::Scope> dragEdit; // a press and its whole drag are one undoable edit
    juce::Image layer;                              // cells, beat lines and segments: what only an edit, a resize or a theme changes
    std::vector<juce::uint32> key, layerKey;        // what the layer was drawn from; `key` is reused, not reallocated

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridView)
};
