#pragma once

#include "editor/Theme.h"
#include "engine/PluginProcessor.h"

// What a lane view (lane list, step grid, modulation canvas) reads from the window it sits in and
// may ask of it. A view holds this face and the processor, never the window itself.
class LaneViewHost
{
public:
    virtual ~LaneViewHost() = default;

    virtual int shownLane() const = 0;      // the lane the bottom panel shows
    virtual void selectLane (int lane) = 0; // shows `lane` in the bottom panel
    virtual juce::Colour laneColour (int lane) const = 0;
    virtual const qf::Theme& theme() const noexcept = 0;
    virtual QuillfernProcessor::Pattern& currentPatternRecord() = 0; // the pattern the views edit
    virtual int lanesInUse() const noexcept = 0;
    virtual int rowHeight() const noexcept = 0; // pixels per lane row, shared by the list and the grid

    // The lane rows scroll together: how far they have moved up, and a wheel turned over one of them.
    virtual int scrollOffset() const noexcept = 0;
    virtual bool scrollWheel (const juce::MouseWheelDetails&) = 0;

    virtual bool laneHostsPlugin (int lane) const = 0;
    virtual int stepsMode (int lane) const = 0;

    virtual void repaintLaneViews() = 0; // lane list, grid, canvas and the bottom panel
    virtual void stepsEdited() = 0;      // a row of steps changed: the canvas under the grid follows
};

// The lane operations a lane view may ask for. Each is one undoable edit of its own, or asks
// first where it would lose a plugin.
class LaneEdits
{
public:
    virtual ~LaneEdits() = default;

    virtual void addLane() = 0;                   // one more lane in use, selected, with the browser open for it
    virtual void moveLane (int from, int to) = 0; // and selects it where it went
    virtual void removeLane (int lane) = 0;       // after a confirmation when it holds a plugin
    virtual void toggleLaneParam (int lane, const char* suffix) = 0;
    virtual void toggleLaneOn (int lane) = 0; // the lane's "on", as one edit
    virtual void openBrowser (int lane) = 0;  // the plugin browser, to load into `lane`
    virtual void openPluginWindow (int lane) = 0;
    virtual void showLaneMenu (int lane) = 0; // selects the lane and shows its menu
    virtual void showColourMenu (int lane) = 0;
};
