#include "editor/ModCanvas.h"
#include "editor/PluginEditor.h"
#include "engine/Modulation.h"

namespace
{
constexpr float plotTop = 8.0f;
} // namespace

void ModCanvas::mouseDown (const juce::MouseEvent& e)
{
    lastColumn = -1;
    mouseDrag (e);
}

void ModCanvas::mouseDrag (const juce::MouseEvent& e)
{
    const int lane = editor.selectedLane;

    if ((int) editor.parameterValue (qf::lid (lane, "modSrc")) != qf::modStepCurve)
        return;

    const float ph = plotHeight();
    const float colW = (float) juce::jmax (getWidth(), 0) / 32.0f;

    // A canvas too short to draw in has no value scale: nothing is written.
    if (ph <= 0.0f || colW <= 0.0f)
        return;

    const int k = juce::jlimit (0, qf::numSteps - 1, (int) (e.position.x / colW));
    const float v = juce::jlimit (0.0f, 1.0f, (plotTop + ph - e.position.y) / ph);

    if (lastColumn < 0)
    {
        lastColumn = k;
        lastValue = v;
    }

    auto& curve = editor.currentPatternRecord().curve[(size_t) lane];

    if (k == lastColumn)
    {
        curve[(size_t) k].store (v);
    }
    else
    {
        // A straight line from the previous point, so a fast drag leaves no gaps.
        for (int j = juce::jmin (k, lastColumn); j <= juce::jmax (k, lastColumn); ++j)
            curve[(size_t) j].store (lastValue + (v - lastValue) * (float) (j - lastColumn) / (float) (k - lastColumn));
    }

    lastColumn = k;
    lastValue = v;
    repaint();
}

void ModCanvas::paint (juce::Graphics& g)
{
    const auto& t = editor.theme();
    const int lane = editor.selectedLane;
    const auto colour = editor.laneColour (lane);
    const float w = (float) getWidth(), h = (float) getHeight();
    const float ph = plotHeight();
    const float colW = juce::jmax (w, 0.0f) / 32.0f;
    const int source = (int) editor.parameterValue (qf::lid (lane, "modSrc"));

    g.setColour (t.control.withAlpha ((juce::uint8) 0x8C));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);
    g.setColour (colour.withAlpha ((juce::uint8) 0xB2));
    g.drawRoundedRectangle (0.6f, 0.6f, juce::jmax (w - 1.2f, 0.0f), juce::jmax (h - 1.2f, 0.0f), 6.0f, 1.2f);

    if (source == qf::modOff)
    {
        g.setColour (t.secondaryText);
        g.setFont (juce::Font (12.5f));
        g.drawText ("Pick a shape on the left, then click a knob's name.", juce::Rectangle<float> (0.0f, plotTop, w, ph),
                    juce::Justification::centred, false);
        return;
    }

    auto yOf = [&] (float value)
    { return plotTop + ph - value * ph; };

    if (source == qf::modStepCurve)
    {
        const auto& pattern = editor.currentPatternRecord();
        const auto steps = pattern.steps[(size_t) lane].load();

        for (int k = 0; k < qf::numSteps; ++k)
        {
            const float bh = juce::jmax (pattern.curve[(size_t) lane][(size_t) k].load() * ph, 2.0f);
            g.setColour (colour.withAlpha ((juce::uint8) (((steps >> k) & 1u) != 0 ? 0xE6 : 0x4C)));
            g.fillRoundedRectangle ((float) k * colW + 2.0f, plotTop + ph - bh, colW - 4.0f, bh, 2.0f);
        }
    }
    else
    {
        const double cycleSteps = (double) (1 << juce::jlimit (0, 5, (int) editor.parameterValue (qf::lid (lane, "modRate"))));
        juce::Path shape;

        for (int x = 0; (float) x <= w; ++x)
        {
            const float value = colW > 0.0f ? qf::lfoValue (source, (double) x / colW, cycleSteps, lane) : 0.5f;

            if (x == 0)
                shape.startNewSubPath (0.0f, yOf (value));
            else
                shape.lineTo ((float) x, yOf (value));
        }

        g.setColour (colour);
        g.strokePath (shape, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    if (const int current = editor.proc.currentStep.load(); current >= 0)
    {
        g.setColour (t.text.withAlpha ((juce::uint8) 0x1A));
        g.fillRect ((float) current * colW, plotTop, colW, ph);
    }
}
