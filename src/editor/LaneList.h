#pragma once

#include "editor/LaneViewHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The column of lanes left of the step grid: one row per lane in use, in chain order, with its
// on/off light and meter, plugin name, steps-mode badge, parallel bracket, remove cross and
// menu button, and an add row below. Rows line up with the grid's rows.
class LaneList : public juce::Component,
                 public juce::TooltipClient
{
public:
    LaneList (const QuillfernProcessor& p, LaneViewHost& h, LaneEdits& e) : proc (p), host (h), edits (e) { setOpaque (true); }
    ~LaneList() override = default;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    // Scrolls the rows when they do not all fit.
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override; // Up and Down select a lane, Return chooses its plugin
    void paint (juce::Graphics&) override;
    juce::String getTooltip() override { return tooltipAt (getMouseXYRelative()); }
    juce::String tooltipAt (juce::Point<int> position) const;

    static constexpr int headerHeight = 30;
    juce::Rectangle<int> rowArea (int lane) const; // the lane's row, in the list's own pixels

    enum Zone
    {
        lightZone,
        nameZone,
        removeZone,
        menuZone
    };

    int rowAt (juce::Point<int> p) const; // a lane, the lane count for the add row, or -1
    int zoneAt (int x) const;

    // Where a lane's light and its activity ring are drawn: all a meter change repaints.
    juce::Rectangle<int> lightArea (int lane) const;

    std::array<float, 16> levels {}; // meter level per lane slot, written by the editor's timer

    // How strongly a meter level lights the ring around the lane's light.
    static float ringAlpha (float level) noexcept { return juce::jmin (1.5f * level, 1.0f); }
    const QuillfernProcessor& proc; // read only: every change goes through the edits
    LaneViewHost& host;
    LaneEdits& edits;
    int hoverRow = -1;
    int dragRow = -1;
    int dropRow = -1;
    int pendingRemove = -1;
    int hoverZone = nameZone;
    bool dragging = false;

private:
    void addLane();
    int scroll() const noexcept; // pixels the rows are scrolled up by
    void paintRows (juce::Graphics&);
    void paintRow (juce::Graphics&, int lane);
    void paintBracket (juce::Graphics&, int lane, float centreY);
    void paintLight (juce::Graphics&, int lane, float top, float size);

    // Each lane's light and meter ring drawn once, at full strength: meters redraw them for
    // every lane many times a second, and an image costs far less than filling the shapes.
    struct LightImages
    {
        juce::uint32 colour = 0;
        bool hosted = false;
        float size = 0.0f, scale = 1.0f;
        juce::Image light, ring;
    };

    std::array<LightImages, 16> lightImages;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LaneList)
};
