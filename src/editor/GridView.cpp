#include "editor/GridView.h"
#include "editor/PixelScale.h"

namespace
{
// Steps count from 0, so this is also the highest bit used in a row's masks, which have room for
// at most 32 steps.
constexpr int lastStep = qf::numSteps - 1;

// A step outside the row counts as off, so callers may ask about the neighbour of the first or
// last step without a check of their own.
bool isOn (juce::uint32 mask, int k) { return k >= 0 && k <= lastStep && ((mask >> k) & 1u) != 0; }
// Unlike isOn this has no range check: k must be 0 to 31, since a wider shift of a 32-bit value is
// undefined.
juce::uint32 bit (int k) { return 1u << k; }

// Bits lo to hi inclusive.
juce::uint32 bitRange (int lo, int hi)
{
    juce::uint32 mask = 0;

    // Steps 2 to 4 give 0x1C. With lo above hi the loop doesn't run and the mask is 0.
    for (int k = lo; k <= hi; ++k)
        mask |= bit (k);

    return mask;
}

// A step after an edited range that is still on starts its own segment.
void keepFollowingSegment (juce::uint32 steps, juce::uint32& starts, int hi)
{
    // Without the mark, a block that reached past hi would join whatever was just painted before
    // it. With 4 to 7 on as one segment and 5 to 5 rewritten, step 6 gets a start and 6 to 7 stay
    // together.
    if (hi < lastStep && isOn (steps, hi + 1))
        starts |= bit (hi + 1);
}
} // namespace

int GridView::columnAt (float x) const noexcept
{
    // Positions outside the view clamp to the first or last column, so a drag that leaves the grid
    // keeps editing at its edge. A view with no width yet gives column 0 instead of a division by
    // zero.
    const float colW = columnWidth();
    return colW > 0.0f ? juce::jlimit (0, lastStep, (int) (x / colW)) : 0;
}

// Step k must be on, which is left to the caller to check. Both ends of the result are inclusive,
// unlike the usual juce::Range, so its getLength() is one less than the number of steps.
juce::Range<int> GridView::segmentAt (juce::uint32 steps, juce::uint32 starts, int k)
{
    int a = k, b = k;

    // The walk left stops at a step that carries a start, the walk right just before one. With 2
    // to 5 on and starts at 2 and 4, step 3 gives 2 to 3 and step 5 gives 4 to 5.
    while (a >= 1 && isOn (steps, a - 1) && ! isOn (starts, a))
        --a;

    while (b < lastStep && isOn (steps, b + 1) && ! isOn (starts, b + 1))
        ++b;

    return { a, b };
}

juce::Range<int> GridView::currentLoop() const
{
    const int s = (int) proc.globalValue (qf::gLoopStart);
    const int e = (int) proc.globalValue (qf::gLoopEnd);
    return { juce::jlimit (0, lastStep, juce::jmin (s, e) - 1), juce::jlimit (0, lastStep, juce::jmax (s, e) - 1) };
}

//==============================================================================
void GridView::mouseDown (const juce::MouseEvent& e)
{
    if (e.y <= loopBarBottom)
    {
        pressLoopBar (e);
        return;
    }

    if (e.y < rowsTop)
        return;

    const int row = (e.y + host.scrollOffset() - rowsTop) / host.rowHeight();

    if (row < host.lanesInUse())
        pressRow (e, row);
}

void GridView::pressRow (const juce::MouseEvent& e, int row)
{
    host.selectLane (row);
    const int k = columnAt (e.position.x);

    if (e.mods.isPopupMenu() || e.mods.isCtrlDown())
    {
        eraseSegment (row, k);
        return;
    }

    const auto& pattern = host.currentPatternRecord();
    dragMode = paintSteps;
    pressLane = row;
    pressStep = k;
    pressSteps = pattern.steps[(size_t) row].load();
    pressStarts = pattern.starts[(size_t) row].load();
    paintOn = ! isOn (pressSteps, k);
    dragEdit.emplace (proc.history, qf::EditInfo { paintOn ? "Paint steps" : "Erase steps" });
    setStep (row, k, paintOn);
}

void GridView::setStep (int lane, int k, bool on)
{
    // A step switched on always becomes a segment of its own.
    const auto& pattern = host.currentPatternRecord();
    juce::uint32 steps = pattern.steps[(size_t) lane].load(), starts = pattern.starts[(size_t) lane].load();

    if (on)
    {
        steps |= bit (k);
        starts |= bit (k);
    }
    else
    {
        steps &= ~bit (k);
        starts &= ~bit (k);
    }

    keepFollowingSegment (steps, starts, k);
    storeRow (lane, steps, starts);
}

// Into the pattern playing now, which MIDI may have switched since the row was read.
void GridView::storeRow (int lane, juce::uint32 steps, juce::uint32 starts)
{
    auto& pattern = host.currentPatternRecord();
    pattern.steps[(size_t) lane].exchange (steps);
    pattern.starts[(size_t) lane].exchange (starts);
    host.stepsEdited();
    repaint();
}

void GridView::eraseSegment (int lane, int k)
{
    const auto& pattern = host.currentPatternRecord();
    const juce::uint32 steps = pattern.steps[(size_t) lane].load(), starts = pattern.starts[(size_t) lane].load();

    if (isOn (steps, k))
    {
        const qf::EditHistory::Scope edit (proc.history, { "Erase block" });
        const auto segment = segmentAt (steps, starts, k);
        const auto cleared = ~bitRange (segment.getStart(), segment.getEnd());
        storeRow (lane, steps & cleared, starts & cleared);
    }

    host.repaintLaneViews();
}

//==============================================================================
// The focus cell: arrows move it, Space or Return switch its step, Shift with Left or Right
// paints along the row, Delete or Backspace erases the segment under it. Other keys go on.
bool GridView::keyPressed (const juce::KeyPress& press)
{
    const auto mods = press.getModifiers();

    if (mods.isCommandDown() || mods.isAltDown())
        return false;

    focusLane = focusRow();
    const int code = press.getKeyCode();

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        focusLane = juce::jlimit (0, host.lanesInUse() - 1, focusLane + (code == juce::KeyPress::upKey ? -1 : 1));
        host.selectLane (focusLane);
        focusCellChanged();
        return true;
    }

    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
    {
        const int from = focusStep;
        focusStep = juce::jlimit (0, lastStep, focusStep + (code == juce::KeyPress::leftKey ? -1 : 1));

        if (mods.isShiftDown())
            paintAlong (focusLane, from, focusStep);

        focusCellChanged();
        return true;
    }

    if (mods.isShiftDown())
        return false;

    // In the standalone app the space bar plays and stops, as in a DAW; Return still switches.
    const bool spaceSwitches = ! proc.transport.isEnabled();

    if ((code == juce::KeyPress::spaceKey && spaceSwitches) || code == juce::KeyPress::returnKey)
    {
        const bool on = ! isOn (host.currentPatternRecord().steps[(size_t) focusLane].load(), focusStep);
        const qf::EditHistory::Scope edit (proc.history, { on ? "Paint steps" : "Erase steps" });
        setStep (focusLane, focusStep, on);
        focusCellChanged();
        return true;
    }

    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
    {
        eraseSegment (focusLane, focusStep);
        focusCellChanged();
        return true;
    }

    return false;
}

// Both cells on, in one segment: the one left extends, or starts, the segment the other joins.
void GridView::paintAlong (int lane, int from, int to)
{
    if (from == to)
        return;

    const qf::EditHistory::Scope edit (proc.history, { "Paint steps" });
    const auto& pattern = host.currentPatternRecord();
    juce::uint32 steps = pattern.steps[(size_t) lane].load(), starts = pattern.starts[(size_t) lane].load();
    const int lo = juce::jmin (from, to), hi = juce::jmax (from, to);

    if (! isOn (steps, lo))
        starts |= bit (lo);

    starts &= ~bit (hi);
    steps |= bitRange (lo, hi);
    keepFollowingSegment (steps, starts, hi);
    storeRow (lane, steps, starts);
}

namespace
{
// Lets a screen reader read the focus cell as the text on or off. It is read-only, so setting a
// value does nothing; the keys are the way to switch the step.
struct FocusCellState : juce::AccessibilityTextValueInterface
{
    explicit FocusCellState (const GridView& g) : grid (g) {}
    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return grid.focusCellIsOn() ? "on" : "off"; }
    void setValueAsString (const juce::String&) override {}
    const GridView& grid;
};

// Presents the whole grid as one element whose title and value describe the focus cell. Both are
// worked out when asked for, so nothing has to be kept in step with the pattern.
struct GridAccessibility : juce::AccessibilityHandler
{
    explicit GridAccessibility (GridView& g)
        : AccessibilityHandler (g, juce::AccessibilityRole::group, {}, { std::make_unique<FocusCellState> (g) }), grid (g)
    {
    }

    juce::String getTitle() const override { return grid.focusCellTitle(); }
    const GridView& grid;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> GridView::createAccessibilityHandler() { return std::make_unique<GridAccessibility> (*this); }

int GridView::focusRow() const { return juce::jlimit (0, host.lanesInUse() - 1, focusLane); }

juce::String GridView::focusCellTitle() const
{
    return "Lane " + juce::String (focusRow() + 1) + " step " + juce::String (focusStep + 1);
}

bool GridView::focusCellIsOn() const
{
    return isOn (host.currentPatternRecord().steps[(size_t) focusRow()].load(), focusStep);
}

// Called after each handled key. Moving the focus changes the title and switching a step changes
// the value, so both are announced without working out which one applies. The handler can be null,
// and the repaint is needed either way.
void GridView::focusCellChanged()
{
    if (auto* handler = getAccessibilityHandler())
    {
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    }

    repaint();
}

void GridView::focusGained (FocusChangeType)
{
    focusLane = host.shownLane();
    repaint();
}

void GridView::focusLost (FocusChangeType) { repaint(); }

GridView::~GridView()
{
    // A window closed mid-drag still ends the gesture the host is recording, and the edit.
    if (draggingLoop())
        loopGesture (false);

    dragEdit.reset();
}

void GridView::loopGesture (bool starting)
{
    for (auto* id : { qf::ids::loopStart, qf::ids::loopEnd })
    {
        if (auto* param = proc.apvts.getParameter (id))
        {
            if (starting)
                param->beginChangeGesture();
            else
                param->endChangeGesture();
        }
    }
}

void GridView::pressLoopBar (const juce::MouseEvent& e)
{
    const auto loop = currentLoop();
    const float colW = columnWidth();
    const float xf = (float) loop.getStart() * colW, xl = (float) (loop.getEnd() + 1) * colW;
    const float mx = e.position.x;

    if (std::abs (mx - xf) < 8.0f)
        dragMode = loopStartEdge;
    else if (std::abs (mx - xl) < 8.0f)
        dragMode = loopEndEdge;
    else if (mx > xf && mx < xl)
        dragMode = wholeLoop;
    else
        dragMode = mx < xf ? loopStartEdge : loopEndEdge;

    pressStep = columnAt (mx);
    loopFirst = loop.getStart();
    loopLast = loop.getEnd();
    dragEdit.emplace (proc.history, qf::EditInfo { "Move loop" });
    loopGesture (true);
    mouseDrag (e);
}

void GridView::mouseDrag (const juce::MouseEvent& e)
{
    const int k = columnAt (e.position.x);

    if (dragMode == paintSteps)
        dragSteps (k);
    else if (dragMode != none)
        dragLoop (k);
}

void GridView::dragSteps (int k)
{
    // Each move starts again from the row at the press, so steps the pointer has left get their
    // old state back. Pressing 4, going to 8 and returning to 6 changes 4 to 6 only, with 7 and 8
    // as they were.
    const int lo = juce::jmin (k, pressStep), hi = juce::jmax (k, pressStep);
    juce::uint32 steps = pressSteps, starts = pressStarts;
    const auto range = bitRange (lo, hi);

    if (paintOn)
    {
        steps |= range;
        // The painted range becomes a single segment: the starts inside it go and one is set at
        // its left end, even when the drag runs leftwards.
        starts = (starts & ~range) | bit (lo);
    }
    else
    {
        steps &= ~range;
        starts &= ~range;
    }

    keepFollowingSegment (steps, starts, hi);
    storeRow (pressLane, steps, starts); // a pattern switched by MIDI takes the rest of the drag
}

void GridView::dragLoop (int k)
{

    if (dragMode == loopStartEdge)
    {
        proc.setParam (qf::ids::loopStart, (float) (juce::jmin (k, loopLast) + 1));
    }
    else if (dragMode == loopEndEdge)
    {
        proc.setParam (qf::ids::loopEnd, (float) (juce::jmax (k, loopFirst) + 1));
    }
    else
    {
        const int delta = juce::jlimit (-loopFirst, lastStep - loopLast, k - pressStep);
        proc.setParam (qf::ids::loopStart, (float) (loopFirst + delta + 1));
        proc.setParam (qf::ids::loopEnd, (float) (loopLast + delta + 1));
    }

    repaint();
}

void GridView::mouseUp (const juce::MouseEvent&)
{
    if (draggingLoop())
        loopGesture (false);

    // With no mode set, further mouseDrag calls change nothing until a new press picks one.
    dragMode = none;
    dragEdit.reset();
}

//==============================================================================
juce::Rectangle<int> GridView::columnsArea (juce::Range<int> steps) const
{
    const float colW = columnWidth();
    // Rounded outwards with a pixel to spare, so no smoothed edge is left behind. Steps 2 to 3 at
    // 20.5 pixels a column give x 40 to 83. The area begins at 12, the top of the step numbers,
    // and leaves out the loop bar.
    const int x0 = (int) std::floor ((float) steps.getStart() * colW) - 1;
    const int x1 = (int) std::ceil ((float) (steps.getEnd() + 1) * colW) + 1;
    return { x0, 12, x1 - x0, getHeight() - 12 };
}

void GridView::playingStepMoved (int from, int to)
{
    // Time starting or stopping shows or hides the hint about it.
    if ((from < 0) != (to < 0))
        repaint (clockHintArea());

    // The playing column, its step number and the outline of every segment it enters or leaves.
    const auto& pattern = host.currentPatternRecord();
    const int n = host.lanesInUse();
    int lo = qf::numSteps, hi = -1;

    for (int step : { from, to })
    {
        if (step < 0 || step > lastStep)
            continue;

        lo = juce::jmin (lo, step);
        hi = juce::jmax (hi, step);

        for (int i = 0; i < n; ++i)
        {
            const auto steps = pattern.steps[(size_t) i].load(), starts = pattern.starts[(size_t) i].load();

            if (isOn (steps, step))
            {
                const auto segment = segmentAt (steps, starts, step);
                lo = juce::jmin (lo, segment.getStart());
                hi = juce::jmax (hi, segment.getEnd());
            }
        }
    }

    if (hi >= 0)
        repaint (columnsArea ({ lo, hi }));
}

juce::Rectangle<float> GridView::segmentBlock (int lane, juce::Range<int> segment) const
{
    const float colW = columnWidth();
    const float ch = (float) juce::jmax (host.rowHeight() - 3, 0);
    const float bw = juce::jmax (((float) segment.getLength() + 1.0f) * colW - 3.0f, 0.0f);
    return { (float) segment.getStart() * colW + 1.5f, (float) (rowsTop + lane * host.rowHeight()) + 1.5f, bw, ch };
}

const juce::Image& GridView::stepsLayer (int n, float scale)
{
    // The playing step repaints a few columns many times a second; what lies under it changes
    // only with an edit, the lane count, a lane's colour or switch, the width, the pixel scale and
    // the theme. The layer ends below the last row, so a new height (the window gliding) leaves it
    // as it is.
    const auto& t = host.theme();
    const auto& pattern = host.currentPatternRecord();
    key.clear();
    key.insert (key.end(), { (juce::uint32) getWidth(), (juce::uint32) n, (juce::uint32) juce::roundToInt (scale * 1000.0f), t.panel.getARGB(),
                             t.control.getARGB(), t.text.getARGB() });

    for (int i = 0; i < n; ++i)
        key.insert (key.end(), { pattern.steps[(size_t) i].load(), pattern.starts[(size_t) i].load(), host.laneColour (i).getARGB(),
                                 (juce::uint32) proc.laneFlag (i, qf::pOn) });

    if (key == layerKey && layer.isValid())
        return layer;

    ++layerRenders;
    layerKey = key;
    // Whole device pixels to its last partly covered one, so that the layer ends on a device
    // row where the fill below it starts, whatever the zoom.
    layer = juce::Image (juce::Image::RGB, juce::jmax (1, (int) std::ceil ((float) getWidth() * scale)),
                         juce::jmax (1, (int) std::ceil ((float) layerHeight (n) * scale)), false);
    juce::Graphics g (layer);
    g.addTransform (juce::AffineTransform::scale (scale));
    paintLayer (g, n);
    return layer;
}

int GridView::layerHeight (int n) const noexcept { return rowsTop + n * host.rowHeight(); }

void GridView::paintLayer (juce::Graphics& g, int n)
{
    const auto& t = host.theme();
    const int rowH = host.rowHeight();
    const float colW = columnWidth();
    const float rowsHeight = (float) (n * rowH);

    // The whole picture, to its last row of device pixels: at a zoom where the rows end inside
    // a device pixel (75 % with sixteen lanes), a fill that stopped at the rows' end would leave
    // that last pixel row of the kept layer half unpainted, a dark line across the grid.
    g.setColour (t.panel);
    g.fillAll();
    g.setColour (t.text.withAlpha ((juce::uint8) 0x66));

    for (int j = 1; j <= 7; ++j)
        g.fillRect ((float) (4 * j) * colW - 0.6f, 12.0f, 1.2f, rowsHeight + 18.0f);

    const float ch = (float) juce::jmax (rowH - 3, 0);
    const float cw = juce::jmax (colW - 3.0f, 0.0f);
    g.setColour (t.control);

    for (int i = 0; i < n; ++i)
        for (int k = 0; k < qf::numSteps; ++k)
            g.fillRoundedRectangle ((float) k * colW + 1.5f, (float) (rowsTop + i * rowH) + 1.5f, cw, ch, 3.0f);

    paintSegments (g, n);
}

void GridView::paintSegments (juce::Graphics& g, int n)
{
    const auto& t = host.theme();
    const auto& pattern = host.currentPatternRecord();

    for (int i = 0; i < n; ++i)
    {
        const auto colour = host.laneColour (i);
        const bool on = proc.laneFlag (i, qf::pOn);
        const juce::uint32 steps = pattern.steps[(size_t) i].load(), starts = pattern.starts[(size_t) i].load();
        const auto fill = t.control.interpolatedWith (colour, on ? (t.isDark ? 0.85f : 0.92f) : 0.3f);
        const auto outline = colour.brighter (0.25f).withAlpha ((juce::uint8) (on ? 0xE6 : 0x66));

        for (int k = 0; k < qf::numSteps; ++k)
        {
            if (! isOn (steps, k))
                continue;

            const auto segment = segmentAt (steps, starts, k);
            k = segment.getEnd();
            const auto block = segmentBlock (i, segment);

            // The one-pixel outline as a block in the outline colour with the fill inset by one:
            // two fills cost far less than stroking an outline.
            g.setColour (outline);
            g.fillRoundedRectangle (block, 4.0f);
            g.setColour (fill);
            g.fillRoundedRectangle (block.reduced (1.0f), 3.0f);
        }
    }
}

void GridView::paintSelectionOutline (juce::Graphics& g, juce::Rectangle<float> outline)
{
    g.setColour (host.laneColour (host.shownLane()).withAlpha ((juce::uint8) 0x80));
    const auto box = outline.expanded (0.5f);
    constexpr float corner = 5.0f;

    // The playing step repaints columns that cross the outline many times a second: stroking the
    // whole rounded outline for them costs more than the rest, so unless a corner is in the way
    // its four sides are filled as thin bars.
    for (auto c : { box.getTopLeft(), box.getTopRight(), box.getBottomLeft(), box.getBottomRight() })
    {
        if (g.clipRegionIntersects (juce::Rectangle<float> (corner * 2.0f, corner * 2.0f).withCentre (c).getSmallestIntegerContainer()))
        {
            g.drawRoundedRectangle (outline, 4.0f, 1.0f);
            return;
        }
    }

    g.fillRect (box.getX() + corner, box.getY(), box.getWidth() - 2.0f * corner, 1.0f);
    g.fillRect (box.getX() + corner, box.getBottom() - 1.0f, box.getWidth() - 2.0f * corner, 1.0f);
    g.fillRect (box.getX(), box.getY() + corner, 1.0f, box.getHeight() - 2.0f * corner);
    g.fillRect (box.getRight() - 1.0f, box.getY() + corner, 1.0f, box.getHeight() - 2.0f * corner);
}

void GridView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! host.scrollWheel (wheel))
        Component::mouseWheelMove (e, wheel);
}

// Scrolled, the rows move up under the loop bar and the step numbers, which stay: the rows are
// painted moved and clipped below the numbers, then the top band as it is.
void GridView::paint (juce::Graphics& g)
{
    const int scroll = host.scrollOffset();

    if (scroll == 0)
    {
        paintGrid (g, 0);
        return;
    }

    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (0, rowsTop, getWidth(), juce::jmax (0, getHeight() - rowsTop));
        g.setOrigin (0, -scroll);
        paintGrid (g, scroll);
    }

    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (0, 0, getWidth(), rowsTop);
    paintGrid (g, 0);
}

void GridView::paintGrid (juce::Graphics& g, int scroll)
{
    const auto& t = host.theme();
    const float w = (float) getWidth();
    const float colW = columnWidth();
    const int rowH = host.rowHeight();
    const int n = host.lanesInUse();
    const float rowsHeight = (float) (n * rowH);
    const int current = proc.currentStep.load();
    const auto loop = currentLoop();
    const int first = loop.getStart(), last = loop.getEnd();
    const auto& pattern = host.currentPatternRecord();

    if (qf::drawKeptImagesDirectly)
    {
        paintLayer (g, n);
    }
    else
    {
        const float scale = qf::pixelScale (g);
        qf::drawScaled (g, stepsLayer (n, scale), scale, {});
    }

    if (getHeight() + scroll > layerHeight (n))
    {
        g.setColour (t.panel);
        g.fillRect (0, layerHeight (n), getWidth(), getHeight() + scroll - layerHeight (n));
    }

    if (g.clipRegionIntersects ({ 0, 0, getWidth(), loopBarBottom + 1 }))
    {
        g.setColour (t.control);
        g.fillRoundedRectangle (0.0f, 2.0f, w, 7.0f, 3.5f);
        g.setColour (t.secondaryText);
        g.fillRoundedRectangle ((float) first * colW + 1.0f, 2.0f, (float) (last - first + 1) * colW - 2.0f, 7.0f, 3.5f);
    }

    g.setFont (juce::Font (11.5f));

    for (int k = 0; k < qf::numSteps; ++k)
    {
        const auto box = juce::Rectangle<float> ((float) k * colW, 12.0f, colW, 16.0f);

        if (! g.clipRegionIntersects (box.getSmallestIntegerContainer()))
            continue;

        const bool inLoop = k >= first && k <= last;
        g.setColour (k == current ? t.text : t.secondaryText.withMultipliedAlpha (inLoop ? 1.0f : 0.45f));
        g.drawText (juce::String (k + 1), box, juce::Justification::centred, false);
    }

    // The segments the playing step is in are outlined in white.
    if (current >= 0)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xE6));

        for (int i = 0; i < n; ++i)
        {
            const juce::uint32 steps = pattern.steps[(size_t) i].load(), starts = pattern.starts[(size_t) i].load();

            if (isOn (steps, current))
                g.drawRoundedRectangle (segmentBlock (i, segmentAt (steps, starts, current)), 4.0f, 1.6f);
        }
    }

    g.setColour (t.panel.withAlpha ((juce::uint8) 0x8C));
    g.fillRect (0.0f, (float) rowsTop, (float) first * colW, rowsHeight);
    g.fillRect ((float) (last + 1) * colW, (float) rowsTop, (float) (lastStep - last) * colW, rowsHeight);

    if (current >= 0)
    {
        g.setColour (t.text.withAlpha ((juce::uint8) 0x14));
        g.fillRect ((float) current * colW, (float) rowsTop, colW, rowsHeight);
    }

    paintSelectionOutline (g, juce::Rectangle<float> (0.5f, (float) (rowsTop + host.shownLane() * rowH) + 0.5f, w - 1.0f, (float) rowH - 1.0f));

    if (hasKeyboardFocus (false))
    {
        g.setColour (t.text);
        g.drawRoundedRectangle (juce::Rectangle<float> ((float) focusStep * colW, (float) (rowsTop + focusRow() * rowH), colW, (float) rowH).reduced (0.75f), 4.0f, 1.5f);
    }

    bool empty = true;

    for (int i = 0; i < n; ++i)
        empty = empty && pattern.steps[(size_t) i].load() == 0;

    if (empty)
    {
        const auto rows = juce::Rectangle<float> (0.0f, (float) rowsTop, w, rowsHeight);
        paintNote (g, "Drag to paint steps", juce::Font (12.5f), rows.withSizeKeepingCentre (w, juce::jmin (rowsHeight, 22.0f)), false);
    }

    paintClockHint (g);
}

juce::String GridView::clockHint() const
{
    if (proc.currentStep.load() >= 0)
        return {};

    const auto& pattern = host.currentPatternRecord();
    bool anySteps = false;

    for (int i = 0; i < host.lanesInUse(); ++i)
        anySteps = anySteps || pattern.steps[(size_t) i].load() != 0;

    if (! anySteps)
        return {};

    return proc.transport.isEnabled() ? "Press play (or Space) to hear the steps" : "The steps play while your DAW plays";
}

// Below the rows, at the right, where the lane list has its add-lane row; over the last row's
// end when sixteen lanes leave no room below them.
juce::Rectangle<int> GridView::clockHintArea() const
{
    const int rowsBottom = rowsTop + host.lanesInUse() * host.rowHeight();
    const int below = getHeight() - rowsBottom;
    const int top = below >= 18 ? rowsBottom + 2 : rowsBottom - 22;
    return { getWidth() / 2, top, getWidth() / 2, 20 };
}

void GridView::paintClockHint (juce::Graphics& g)
{
    const auto hint = clockHint();

    if (hint.isEmpty())
        return;

    paintNote (g, hint, juce::Font (12.0f, juce::Font::italic), clockHintArea().toFloat().reduced (0.0f, 1.0f), true);
}

// A quiet note over the grid, on a pill of the panel's colour so that no beat line or cell runs
// through its text: centred in `area`, or at its right end.
void GridView::paintNote (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                          bool atRight)
{
    const auto& t = host.theme();
    const float width = juce::jmin (area.getWidth(), font.getStringWidthFloat (text) + 16.0f);
    const auto pill = atRight ? area.withLeft (area.getRight() - width) : area.withSizeKeepingCentre (width, area.getHeight());

    g.setColour (t.panel.withAlpha ((juce::uint8) 0xE6));
    g.fillRoundedRectangle (pill, pill.getHeight() / 2.0f);
    g.setColour (t.secondaryText);
    g.setFont (font);
    g.drawText (text, pill, juce::Justification::centred, false);
}
