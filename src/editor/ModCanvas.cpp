/*
 * Draws the shown lane's modulation over the steps and lets the user draw the step curve with the
 * pointer. A press opens an undo scope and is then handled as the first drag point; each drag
 * writes values straight into the current pattern until the release closes the scope. Painting
 * puts a kept frame image at the back, then the bars or the LFO outline, then the playing step.
 * The frame and the outline are each rebuilt when a text key of what they depend on changes.
 */
#include "editor/ModCanvas.h"
#include "editor/PixelScale.h"
#include "engine/Modulation.h"

namespace
{
// plotHeight takes off 16, so the same margin is left below the plot.
constexpr float plotTop = 8.0f;
} // namespace

void ModCanvas::mouseDown (const juce::MouseEvent& e)
{
    // Marks a new stroke, so no line is drawn from where the last one ended.
    lastColumn = -1;
    // Opened before mouseDrag stores the first value, so that value belongs to the same undo step.
    drawing.emplace (proc.history, qf::EditInfo { "Draw curve" });
    mouseDrag (e);
}

void ModCanvas::mouseDrag (const juce::MouseEvent& e)
{
    const int lane = host.shownLane();

    if ((int) proc.laneValue (lane, qf::pModSrc) != qf::modStepCurve)
        return;

    const float ph = plotHeight();
    const float colW = (float) juce::jmax (getWidth(), 0) / 32.0f;

    // A canvas too short to draw in has no value scale: nothing is written.
    if (ph <= 0.0f || colW <= 0.0f)
        return;

    // At a width of 640 a column is 20 wide, so x = 130 falls in column 6. Dragging past either
    // side keeps writing the end column.
    const int k = juce::jlimit (0, qf::numSteps - 1, (int) (e.position.x / colW));
    // The plot's top is 1 and its bottom 0: with ph = 100, y = 33 gives (8 + 100 - 33) / 100 =
    // 0.75.
    const float v = juce::jlimit (0.0f, 1.0f, (plotTop + ph - e.position.y) / ph);

    if (lastColumn < 0)
    {
        lastColumn = k;
        lastValue = v;
    }

    auto& curve = host.currentPatternRecord().curve[(size_t) lane];

    // Handled apart because the line below divides by k - lastColumn. Going from column 4 at 0.2
    // to column 8 at 0.6, column 6 gets 0.2 + 0.4 * 2 / 4 = 0.4.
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

void ModCanvas::playingStepMoved (int from, int to)
{
    // Without a source the canvas shows no playing step.
    if ((int) proc.laneValue (host.shownLane(), qf::pModSrc) == qf::modOff)
        return;

    const float colW = (float) juce::jmax (getWidth(), 0) / 32.0f;
    auto column = [&] (int step)
    {
        // One pixel wider on each side, as column edges may fall between pixels and leave a soft
        // edge behind.
        return juce::Rectangle<float> ((float) step * colW, 0.0f, colW, (float) getHeight()).expanded (1.0f, 0.0f).getSmallestIntegerContainer();
    };
    auto shown = [] (int step)
    { return juce::isPositiveAndBelow (step, qf::numSteps); };

    // Neighbouring columns go to the screen in one piece.
    if (shown (from) && shown (to) && std::abs (to - from) == 1)
    {
        repaint (column (from).getUnion (column (to)));
        return;
    }

    // Steps outside the pattern, such as -1, are skipped. A wrap from 31 to 0 repaints two
    // separate columns instead of the whole width between them.
    for (int step : { from, to })
        if (shown (step))
            repaint (column (step));
}

const juce::Image& ModCanvas::frameLayer (juce::Colour laneColour, float scale)
{
    // The background and frame change only with the size, the pixel scale, the theme and the
    // lane's colour.
    const auto& t = host.theme();
    const auto key = juce::String (getWidth()) + "x" + juce::String (getHeight()) + "@" + juce::String (scale) + "/" + t.panel.toString() + t.control.toString() + "/" + laneColour.toString();

    if (key == frameKey && frame.isValid())
        return frame;

    frameKey = key;
    frame = qf::scaledImage (juce::Image::RGB, getWidth(), getHeight(), scale, false);
    juce::Graphics g (frame);
    g.addTransform (juce::AffineTransform::scale (scale));
    paintFrame (g, laneColour);
    return frame;
}

void ModCanvas::paintFrame (juce::Graphics& g, juce::Colour laneColour)
{
    const auto& t = host.theme();
    const float w = (float) getWidth(), h = (float) getHeight();

    g.setColour (t.panel);
    g.fillRect (getLocalBounds());
    g.setColour (t.control.withAlpha ((juce::uint8) 0x8C));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);
    g.setColour (laneColour.withAlpha ((juce::uint8) 0xB2));
    g.drawRoundedRectangle (0.6f, 0.6f, juce::jmax (w - 1.2f, 0.0f), juce::jmax (h - 1.2f, 0.0f), 6.0f, 1.2f);
}

const juce::Path& ModCanvas::lfoShape (int source, int rateIndex, int lane)
{
    // One point per pixel column: worth keeping while nothing it depends on changes.
    const auto key = juce::String (getWidth()) + "x" + juce::String (getHeight()) + "/" + juce::String (source) + "/" + juce::String (rateIndex) + "/" + juce::String (lane);

    if (key == shapeKey)
        return shape;

    shapeKey = key;
    const float w = (float) getWidth(), ph = plotHeight();
    const float colW = juce::jmax (w, 0.0f) / 32.0f;
    // The rate index is a power of two: 0 is a cycle of one step, 3 of 8 steps and 5 of all 32.
    const double cycleSteps = (double) (1 << juce::jlimit (0, 5, rateIndex));
    juce::Path line;

    for (int x = 0; (float) x <= w; ++x)
    {
        // x / colW turns the pixel into a position in steps. Without any width the line stays at
        // half height and the division is avoided.
        const float value = colW > 0.0f ? qf::lfoValue (source, (double) x / colW, cycleSteps, lane) : 0.5f;
        const float y = plotTop + ph - value * ph;

        if (x == 0)
            line.startNewSubPath (0.0f, y);
        else
            line.lineTo ((float) x, y);
    }

    shape.clear();
    // Keeps the stroked outline rather than the line, so each paint only has to fill it.
    juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt).createStrokedPath (shape, line);
    return shape;
}

void ModCanvas::paint (juce::Graphics& g)
{
    const auto& t = host.theme();
    const int lane = host.shownLane();
    const auto colour = host.laneColour (lane);
    const float w = (float) getWidth();
    const float ph = plotHeight();
    const float colW = juce::jmax (w, 0.0f) / 32.0f;
    const int source = (int) proc.laneValue (lane, qf::pModSrc);

    if (qf::drawKeptImagesDirectly)
    {
        paintFrame (g, colour);
    }
    else
    {
        const float scale = qf::pixelScale (g);
        qf::drawScaled (g, frameLayer (colour, scale), scale, {});
    }

    if (source == qf::modOff)
    {
        g.setColour (t.secondaryText);
        g.setFont (juce::Font (12.5f));
        g.drawText ("Pick a shape on the left, then click a knob's name.", juce::Rectangle<float> (0.0f, plotTop, w, ph),
                    juce::Justification::centred, false);
        // Leaves before the playing step is drawn, which is why playingStepMoved repaints nothing
        // in this state.
        return;
    }

    if (source == qf::modStepCurve)
    {
        const auto& pattern = host.currentPatternRecord();
        // Read once, so all bars of this paint show the same set of steps.
        const auto steps = pattern.steps[(size_t) lane].load();

        for (int k = 0; k < qf::numSteps; ++k)
        {
            // A value of 0 still shows as a bar 2 pixels high.
            const float bh = juce::jmax (pattern.curve[(size_t) lane][(size_t) k].load() * ph, 2.0f);
            const auto bar = juce::Rectangle<float> ((float) k * colW + 2.0f, plotTop + ph - bh, colW - 4.0f, bh);

            if (! g.clipRegionIntersects (bar.getSmallestIntegerContainer()))
                continue;

            // Bit k tells whether step k is on: its bar is drawn at about 90% opacity, the others
            // at about 30%.
            g.setColour (colour.withAlpha ((juce::uint8) (((steps >> k) & 1u) != 0 ? 0xE6 : 0x4C)));
            g.fillRoundedRectangle (bar, 2.0f);
        }
    }
    else
    {
        g.setColour (colour);
        g.fillPath (lfoShape (source, (int) proc.laneValue (lane, qf::pModRate), lane));
    }

    // A negative step means there is no column to mark.
    if (const int current = proc.currentStep.load(); current >= 0)
    {
        g.setColour (t.text.withAlpha ((juce::uint8) 0x1A));
        g.fillRect ((float) current * colW, plotTop, colW, ph);
    }
}
