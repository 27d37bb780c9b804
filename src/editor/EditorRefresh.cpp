// The 16 ms refresh: the window height, the playing step and pattern, meters, the latency
// label, the modulation ring, and noticing when the state differs from what was loaded.

#include "editor/PluginEditor.h"

namespace
{
constexpr int glideSnap = 3;    // pixels below which the height glide lands at once
constexpr int readoutTicks = 4; // meters and readouts at least every fourth tick
} // namespace

void QuillfernEditor::timerCallback()
{
    glideHeight();

    const int step = proc.currentStep.load();
    const bool stepMoved = step != lastStep;

    if (stepMoved)
    {
        grid.playingStepMoved (lastStep, step);
        modCanvas.playingStepMoved (lastStep, step);
        lastStep = step;
    }

    followPattern();
    changes.followStateVersion();

    if (transportBar != nullptr)
        transportBar->refresh();

    if (++tickCount % 6 == 0)
        changes.detectChanges(); // every sixth tick: the full state hash

    // The meters and readouts every fourth tick, or earlier on a tick whose playing step moved:
    // their repaints then reach the screen in the same frame as the step's, not in one of their own.
    if (++ticksSinceReadouts < readoutTicks && ! stepMoved)
        return;

    updateMeters (ticksSinceReadouts);
    ticksSinceReadouts = 0;
    showWarnings();
    fitZoom();
    lightStepsButtons();
    updateLatencyLabel();
    updateModRing();
}

void QuillfernEditor::glideHeight()
{
    const int target = shownHeight();
    const int diff = target - getHeight();

    if (diff == 0)
        return;

    const int step = std::abs (diff) < glideSnap ? diff : juce::roundToInt (diff * 0.3);
    const int height = getHeight() + step;

    // The limits are changed in place: setResizeLimits would also build a new resizer corner
    // on every tick.
    if (auto* limits = getConstrainer())
        limits->setSizeLimits (minWidth + headerExtra(), height, maxWidth, height);

    setBounds (getX(), getY(), getWidth(), height);
}

void QuillfernEditor::followPattern()
{
    const int pattern = proc.currentPattern.load();

    if (pattern == lastPattern)
        return;

    lastPattern = pattern;

    for (int i = 0; i < qf::numPatterns; ++i)
        patternButtons[(size_t) i].setToggleState (i == pattern, juce::dontSendNotification);

    repaintLaneViews();
}

// A level falls to 0.8 of itself each tick, however many ticks passed since the last readout.
void QuillfernEditor::updateMeters (int ticks)
{
    static constexpr std::array<float, readoutTicks + 1> decay { 1.0f, 0.8f, 0.64f, 0.512f, 0.4096f };
    const float fall = decay[(size_t) juce::jlimit (0, readoutTicks, ticks)];
    juce::Rectangle<int> moved;

    for (int i = 0; i < qf::maxLanes; ++i)
    {
        const float peak = proc.lanes[(size_t) i].peak.exchange (0.0f);
        const float old = laneList.levels[(size_t) i];
        const float level = juce::jmax (old * fall, peak);
        laneList.levels[(size_t) i] = level;

        // Above the level that lights the ring fully, a change looks the same.
        const bool looksTheSame = LaneList::ringAlpha (old) >= 1.0f && LaneList::ringAlpha (level) >= 1.0f;

        if (juce::jmax (old, level) > 0.01f && std::abs (level - old) > 0.005f && ! looksTheSame)
            moved = moved.isEmpty() ? laneList.lightArea (i) : moved.getUnion (laneList.lightArea (i));
    }

    // Only the column of lights, in one piece: each separate area costs a copy to the screen.
    if (! moved.isEmpty())
        laneList.repaint (moved);
}

void QuillfernEditor::updateLatencyLabel()
{
    juce::String text = "No delay";

    if (proc.globalValue (qf::gLowLatency) > 0.5f)
        text = "Live";
    else if (const int samples = proc.totalLatency.load(); samples != 0)
        text = juce::String (juce::roundToInt (samples * 1000.0 / juce::jmax (proc.getSampleRate(), 1.0))) + " ms";

    latencyLabel.setText (text, juce::dontSendNotification);
}

void QuillfernEditor::updateModRing()
{
    const int target = (int) proc.laneValue (selectedLane, qf::pModTarget) - 1;
    const float modulation = proc.lanes[(size_t) selectedLane].modValue.load();

    for (int j = 0; j < qf::knobsPerLane; ++j)
    {
        auto& knob = knobs[(size_t) j];
        const float wanted = j == target ? modulation : -1.0f;
        const auto current = knob.getProperties().getWithDefault ("mod", -1.0);

        if ((float) (double) current != wanted)
        {
            knob.getProperties().set ("mod", (double) wanted);
            knob.repaint();
        }
    }
}

// The state changed: the lane views and the keys' step dots show it.
void QuillfernEditor::showStateChange()
{
    repaintLaneViews();

    for (int p = 0; p < qf::numPatterns; ++p)
    {
        const auto& pattern = proc.patterns[(size_t) p];
        bool hasSteps = false;

        for (int l = 0; l < lanesInUse() && ! hasSteps; ++l)
        {
            hasSteps = pattern.steps[(size_t) l].load() != 0;

            for (const auto& value : pattern.curve[(size_t) l])
                hasSteps = hasSteps || value.load() != 0.5f;
        }

        auto& key = patternButtons[(size_t) p];

        if ((bool) key.getProperties().getWithDefault ("hasSteps", false) != hasSteps)
        {
            key.getProperties().set ("hasSteps", hasSteps);
            key.setTitle (patternKeyTitle (p, hasSteps));
            key.repaint();
        }
    }
}
