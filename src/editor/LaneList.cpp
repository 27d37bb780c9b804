/*
 * Turns pointer, key and wheel events on the column of lanes into calls on the host and the edits,
 * and paints the rows. Hit testing goes through rowAt and zoneAt, whose numbers must agree with
 * those the painting uses. A press records what was hit in dragRow or pendingRemove, a drag
 * updates dropRow, and the release carries the action out and clears that state. Painting works in
 * unscrolled coordinates under a shifted origin, while hit testing adds the scroll offset to the
 * pointer instead.
 */
#include "editor/LaneList.h"
#include "editor/PixelScale.h"

namespace
{
// Fixed, unlike the lane rows, whose height comes from the host.
constexpr int addRowHeight = 28;
constexpr int dragThreshold = 5;
} // namespace

int LaneList::scroll() const noexcept { return host.scrollOffset(); }

// The header is tested before the offset is added, so rows scrolled beneath it cannot be hit. With
// 3 lanes of 40 pixels and no scroll, y = 155 gives (155 - 30) / 40 = 3, which is no lane but lies
// above 3 * 40 + 30 + 28 = 178, so the add row, 3, is returned. From 178 down the result is -1.
int LaneList::rowAt (juce::Point<int> p) const
{
    if (p.y < headerHeight)
        return -1;

    const int n = host.lanesInUse();
    const int y = p.y + scroll();
    const int row = (y - headerHeight) / host.rowHeight();

    if (row < n)
        return row;

    // Tested in pixels rather than by row number, because rows lower than 28 pixels would put part
    // of the add row at n + 1. With every lane slot in use there is no add row.
    const bool inAddRow = n < qf::maxLanes && y < n * host.rowHeight() + headerHeight + addRowHeight;
    return inAddRow ? n : -1;
}

// At a width of 200, x below 30 is the light, 151 to 170 the remove cross and above 170 the menu.
// With a single lane the cross's strip belongs to the name, since the last lane cannot be removed.
int LaneList::zoneAt (int x) const
{
    const int w = getWidth();

    if (x < 30)
        return lightZone;

    if (x > w - 30)
        return menuZone;

    if (x > w - 50 && host.lanesInUse() > 1)
        return removeZone;

    return nameZone;
}

// Repeats the geometry of paintRow and paintLight with the scroll taken off, so a change there has
// to be made here too. For lane 0 at a row height of 40, cy is 50 and d is 12; the ring's box is
// 18 wide from (7, 41), and the extra 1.5 covers its thickness and soft edge.
juce::Rectangle<int> LaneList::lightArea (int lane) const
{
    const int rowH = host.rowHeight();
    const float cy = (float) (headerHeight + lane * rowH + 1 - scroll()) + (float) juce::jmax (rowH - 2, 0) / 2.0f;
    const float d = juce::jmin (0.45f * (float) rowH, 12.0f);
    return juce::Rectangle<float> (7.0f, cy - d / 2.0f - 3.0f, d + 6.0f, d + 6.0f).expanded (1.5f).getSmallestIntegerContainer();
}

//==============================================================================
void LaneList::mouseMove (const juce::MouseEvent& e)
{
    const int row = rowAt (e.getPosition());
    const int zone = zoneAt (e.x);
    const bool laneRow = row >= 0 && row < host.lanesInUse();

    // The drag hand appears only over a lane's name; the add row shows the pointing hand across
    // its whole width.
    setMouseCursor (laneRow && zone == nameZone ? juce::MouseCursor::DraggingHandCursor
                    : row >= 0                  ? juce::MouseCursor::PointingHandCursor
                                                : juce::MouseCursor::NormalCursor);

    // Repainting only on a change of row or zone keeps plain pointer travel within one zone free
    // of cost.
    if (row != hoverRow || zone != hoverZone)
    {
        hoverRow = row;
        hoverZone = zone;
        repaint();
    }
}

void LaneList::mouseExit (const juce::MouseEvent&)
{
    // hoverZone can keep its old value: a row counts as hovered only when hoverRow matches it.
    hoverRow = -1;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

void LaneList::mouseDown (const juce::MouseEvent& e)
{
    // Cleared before any early return, so a press on the header, the light or a menu cannot leave
    // an old dragRow for mouseDrag and mouseUp to act on.
    dragRow = -1;
    dragging = false;

    const int row = rowAt (e.getPosition());
    const int n = host.lanesInUse();

    if (row < 0)
        return;

    // Comes before the zones and the right-click test, so any press on the add row adds a lane.
    if (row == n)
    {
        addLane();
        return;
    }

    const int zone = zoneAt (e.x);

    // Ctrl with a click counts as a right-click on every platform. Returning with dragRow still -1
    // keeps the release from opening the browser.
    if (e.mods.isPopupMenu() || e.mods.isCtrlDown())
    {
        if (zone == lightZone)
        {
            edits.showColourMenu (row);
            host.repaintLaneViews();
        }
        else
        {
            edits.showLaneMenu (row);
        }

        return;
    }

    switch (zone)
    {
        case lightZone:
        {
            edits.toggleLaneOn (row);
            host.repaintLaneViews();
            break;
        }
        case menuZone: edits.showLaneMenu (row); break;
        // Only armed here; mouseUp removes the lane if the pointer is still on the same cross, so
        // sliding off cancels.
        case removeZone: pendingRemove = row; break;
        default:
            // The lane is selected on the press, whether or not a drag follows. Opening the
            // browser waits for the release, as the press may be the start of a reorder.
            host.selectLane (row);
            dragRow = row;
            break;
    }
}

bool LaneList::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey)
    {
        host.selectLane (host.shownLane() + (key == juce::KeyPress::upKey ? -1 : 1));
        // True marks the key as used, so it does not travel on to parent components.
        return true;
    }

    if (key == juce::KeyPress::returnKey)
    {
        edits.openBrowser (host.shownLane());
        return true;
    }

    return false;
}

void LaneList::addLane()
{
    edits.addLane();
}

void LaneList::mouseDrag (const juce::MouseEvent& e)
{
    // The press did not start on a lane's name, so there is nothing to drag.
    if (dragRow < 0)
        return;

    if (! dragging)
    {
        // Only vertical travel counts, since lanes move only up and down. Once passed, the
        // threshold is not tested again, so bringing the pointer back does not turn the drag into
        // a click.
        if (juce::roundToInt (std::abs (e.position.y - e.mouseDownPosition.y)) < dragThreshold)
            return;

        dragging = true;
    }

    // The index the lane will have after the move, not a gap between rows. A pointer above the
    // first row or below the last is held to that row, so the add row is never a target.
    dropRow = juce::jlimit (0, host.lanesInUse() - 1, (e.y + scroll() - headerHeight) / host.rowHeight());
    repaint();
}

void LaneList::mouseUp (const juce::MouseEvent& e)
{
    if (pendingRemove >= 0)
    {
        const int lane = pendingRemove;
        // Cleared before the edit is asked for, so the armed state cannot outlast this release.
        pendingRemove = -1;
        const int w = getWidth();

        // The same strip as zoneAt's removeZone. The lane count is read again because it may have
        // changed since the press.
        if (rowAt (e.getPosition()) == lane && e.x >= 30 && e.x > w - 50 && e.x <= w - 30 && host.lanesInUse() >= 2)
            edits.removeLane (lane);

        return;
    }

    if (dragging)
    {
        // Dropping a lane back on its own row ends the drag without an edit, and without opening
        // the browser.
        if (dropRow != dragRow)
        {
            edits.moveLane (dragRow, dropRow);
        }
    }
    else if (dragRow >= 0 && ! host.laneHostsPlugin (dragRow))
    {
        edits.openBrowser (dragRow);
    }

    // Reset only after the move has used both rows; the insertion line and the dragged row's
    // highlight depend on them.
    dragRow = dropRow = -1;
    dragging = false;

    // No move came during the drag: the row under the pointer now is the hovered one, and the
    // remove cross goes there, not to the row the drag started from.
    mouseMove (e);
    // mouseMove repaints only when the hover changes, but the insertion line must go in any case.
    repaint();
}

void LaneList::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int row = rowAt (e.getPosition());

    // Limited to the name: two quick clicks on the light are two toggles, not a request for the
    // window.
    if (row >= 0 && row < host.lanesInUse() && e.x >= 30 && e.x <= getWidth() - 30 && zoneAt (e.x) == nameZone)
        edits.openPluginWindow (row);
}

//==============================================================================
void LaneList::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // When the host has nothing to scroll, the base class hands the wheel on to the parent.
    if (! host.scrollWheel (wheel))
        Component::mouseWheelMove (e, wheel);
}

void LaneList::paint (juce::Graphics& g)
{
    const auto& t = host.theme();
    const int w = getWidth();

    // The component is declared opaque, so every pixel has to be covered here.
    g.fillAll (t.panel);

    // Laying text out costs more than most repaints here (a meter is a few pixels): texts
    // outside the area being painted are skipped.
    if (const auto caption = juce::Rectangle<int> (4, 8, w, 16); g.clipRegionIntersects (caption))
    {
        g.setColour (t.secondaryText);
        g.setFont (juce::Font (10.5f).withExtraKerningFactor (0.15f));
        g.drawText ("TOP TO BOTTOM", caption, juce::Justification::centredLeft, true);
    }

    // Scrolled rows pass under the header, which stays.
    const juce::Graphics::ScopedSaveState saved (g);

    if (scroll() != 0)
    {
        // The clip is set before the origin moves, while coordinates still count from the
        // component's top. In the other order the cut would scroll with the rows.
        g.reduceClipRegion (0, headerHeight, w, juce::jmax (0, getHeight() - headerHeight));
        g.setOrigin (0, -scroll());
    }

    paintRows (g);
}

void LaneList::paintRows (juce::Graphics& g)
{
    const auto& t = host.theme();
    const int w = getWidth();
    const int n = host.lanesInUse();
    const int rowH = host.rowHeight();

    // Tests a band from the row above to the row below, as a row's bracket reaches into the one
    // above. At a row height of 40, lane 2's bracket starts at y = 90, inside lane 1's row of 70
    // to 110. Going top to bottom also keeps the bracket over the upper row's background.
    for (int i = 0; i < n; ++i)
        if (g.clipRegionIntersects ({ 0, headerHeight + (i - 1) * rowH, w, 3 * rowH }))
            paintRow (g, i);

    if (dragging && dropRow >= 0 && dropRow != dragRow)
    {
        // The line goes on the far side of the target. Dragging lane 1 to 3 draws it below row 3,
        // because the lanes between move up; dragging 3 to 1 draws it above row 1.
        const float my = (float) (headerHeight + (dropRow > dragRow ? dropRow + 1 : dropRow) * rowH);
        g.setColour (host.laneColour (dragRow));
        g.fillRoundedRectangle (4.0f, my - 1.5f, (float) w - 8.0f, 3.0f, 1.5f);
    }

    if (n < qf::maxLanes)
    {
        // Three pixels below the header and rows, which puts the 24 pixel button inside the 28
        // pixels rowAt accepts.
        const int ay = n * rowH + 33;
        const bool hovered = hoverRow == n;

        if (hovered)
        {
            g.setColour (t.secondaryText.withAlpha ((juce::uint8) 0x2E));
            g.fillRoundedRectangle (0.0f, (float) ay, (float) w, 24.0f, 6.0f);
        }

        g.setColour (hovered ? t.text : t.secondaryText);
        g.setFont (juce::Font (12.5f));
        g.drawText ("+  Add Plugin Lane", juce::Rectangle<int> (10, ay, juce::jmax (w - 10, 0), 24), juce::Justification::centredLeft, true);
    }
}

void LaneList::paintRow (juce::Graphics& g, int i)
{
    const auto& t = host.theme();
    const float w = (float) getWidth();
    const int rowH = host.rowHeight();
    const float top = (float) (headerHeight + i * rowH + 1);
    const float h = (float) juce::jmax (rowH - 2, 0);
    const float cy = top + h / 2.0f;
    // The light grows with the row up to 12 pixels: a row of 20 gives 9, and rows from 27 up give
    // 12.
    const float d = juce::jmin (0.45f * (float) rowH, 12.0f);
    const float ly = cy - d / 2.0f;
    const auto colour = host.laneColour (i);
    const bool on = proc.laneFlag (i, qf::pOn);
    const bool hosted = host.laneHostsPlugin (i);
    // Hover marks are off during a drag, when hoverRow still names the row from before it.
    const bool hovered = hoverRow == i && ! dragging;

    if (i == host.shownLane() || (dragging && i == dragRow))
    {
        g.setColour (t.control);
        g.fillRoundedRectangle (0.0f, top, w, h, 6.0f);
    }

    if (hovered && hoverZone != nameZone)
    {
        const auto zone = hoverZone == lightZone    ? juce::Rectangle<float> (5.0f, ly - 5.0f, d + 10.0f, d + 10.0f)
                          : hoverZone == removeZone ? juce::Rectangle<float> (w - 50.0f, top + 3.0f, 18.0f, h - 6.0f)
                                                    : juce::Rectangle<float> (w - 29.0f, top + 3.0f, 26.0f, h - 6.0f);
        g.setColour (t.secondaryText.withAlpha ((juce::uint8) 0x2E));
        g.fillRoundedRectangle (zone, 4.0f);
    }

    if (on)
    {
        paintLight (g, i, ly, d);
    }
    else
    {
        g.setColour (colour.withAlpha ((juce::uint8) 0xCC));
        // Inset by half the stroke, so the hollow ring has the same outer edge as the filled
        // light: with d = 12 both span x from 10 to 22.
        g.drawEllipse (10.8f, ly + 0.8f, d - 1.6f, d - 1.6f, 1.6f);
    }

    // Everything right of the light: skipped when only the lights are being repainted.
    if (! g.clipRegionIntersects (juce::Rectangle<float> (30.0f, top, w - 30.0f, h).getSmallestIntegerContainer()))
    {
        // The bracket's feet reach x = 8, inside the area a meter repaint clears, so it has to be
        // drawn again even then.
        paintBracket (g, i, cy);
        return;
    }

    const int mode = host.stepsMode (i);
    // A lane that is off shows OFF whatever its steps mode.
    const juce::String badge = ! on ? "OFF" : mode == 1 ? "TAILS"
                                          : mode == 2   ? "PLUGIN"
                                                        : "";
    const juce::Font badgeFont (9.5f, juce::Font::bold);
    const float bw = badge.isEmpty() ? 0.0f : badgeFont.getStringWidthFloat (badge) + 6.0f;

    // The name ends before the badge, and at w - 72 at the latest. At a width of 200 a 30 pixel
    // badge makes the right edge min(116, 128) = 116; without one it is 128.
    const auto nameArea = juce::Rectangle<float> (32.0f, top, juce::jmin (w - 54.0f - bw, w - 72.0f) - 32.0f, h);

    if (g.clipRegionIntersects (nameArea.getSmallestIntegerContainer()))
    {
        g.setColour (on && hosted ? t.text : t.secondaryText);
        g.setFont (juce::Font (juce::jmin (0.48f * (float) rowH, 13.5f), hosted ? juce::Font::plain : juce::Font::italic));
        g.drawText (proc.laneName (i), nameArea, juce::Justification::centredLeft, true);
    }

    const auto badgeArea = juce::Rectangle<float> (w - 54.0f - bw, top, bw, h);

    if (badge.isNotEmpty() && g.clipRegionIntersects (badgeArea.getSmallestIntegerContainer()))
    {
        g.setColour (t.secondaryText);
        g.setFont (badgeFont);
        g.drawText (badge, badgeArea, juce::Justification::centredRight, false);
    }

    paintBracket (g, i, cy);

    g.setColour (hovered && hoverZone == menuZone ? t.text : t.secondaryText);

    for (float x : { w - 24.0f, w - 18.0f, w - 12.0f })
        g.fillEllipse (x, cy - 1.5f, 3.0f, 3.0f);

    // The cross follows zoneAt: none while there is a single lane.
    if (hovered && host.lanesInUse() != 1)
    {
        g.setColour (hoverZone == removeZone ? t.text : t.secondaryText);
        g.drawLine (w - 45.0f, cy - 4.0f, w - 37.0f, cy + 4.0f, 1.5f);
        g.drawLine (w - 45.0f, cy + 4.0f, w - 37.0f, cy - 4.0f, 1.5f);
    }
}

namespace
{
// The light, and the meter ring around it, for a light of diameter `d` with its top left at `at`.
juce::Path lightShape (juce::Point<float> at, float d)
{
    juce::Path path;
    path.addEllipse (at.x, at.y, d, d);
    return path;
}

// The ring as the area between two circles: one fill, where a stroke would need an outline built
// first.
juce::Path ringShape (juce::Point<float> at, float d)
{
    juce::Path path;
    const auto circle = juce::Rectangle<float> (at.x - 3.0f, at.y - 3.0f, d + 6.0f, d + 6.0f);
    path.addEllipse (circle.expanded (0.8f));
    path.addEllipse (circle.reduced (0.8f));
    // Even-odd filling leaves the inner circle empty; with non-zero winding both ellipses would
    // fill as one disc.
    path.setUsingNonZeroWinding (false);
    return path;
}
} // namespace

void LaneList::paintLight (juce::Graphics& g, int lane, float ly, float d)
{
    // The images start on whole pixels so that they are copied, not resampled.
    const auto colour = host.laneColour (lane);
    const bool hosted = host.laneHostsPlugin (lane);
    const auto lightColour = hosted ? colour : colour.withAlpha ((juce::uint8) 0x59);
    // The top is rounded down and the fraction goes into inImage, so the light keeps its exact
    // place. At a row height of 33, lane 0 has ly = 40.5, y0 = 36 and an inner offset of 4.5. At
    // least 4 pixels stay above the light for the ring, which reaches 3.8 out.
    const float x0 = 6.0f, y0 = std::floor (ly - 4.0f);
    const juce::Point<float> inImage (10.0f - x0, ly - y0);
    const float level = levels[(size_t) lane];

    if (qf::drawKeptImagesDirectly)
    {
        g.setColour (lightColour);
        g.fillPath (lightShape (inImage, d), juce::AffineTransform::translation (x0, y0));

        if (level > 0.01f)
        {
            g.setColour (colour.withMultipliedAlpha (ringAlpha (level)));
            g.fillPath (ringShape (inImage, d), juce::AffineTransform::translation (x0, y0));
        }

        return;
    }

    const float scale = qf::pixelScale (g);
    auto& images = lightImages[(size_t) lane];

    // The level is not compared, because it is applied as opacity when the ring is drawn; a moving
    // meter therefore reuses both images.
    if (images.colour != colour.getARGB() || images.hosted != hosted || images.size != d || images.scale != scale || images.light.isNull())
    {
        // For a light of 12 this gives 20, leaving 4 pixels on each side for the ring.
        const int side = (int) d + 8;
        images = { colour.getARGB(), hosted, d, scale, qf::scaledImage (juce::Image::ARGB, side, side, scale, true),
                   qf::scaledImage (juce::Image::ARGB, side, side, scale, true) };

        juce::Graphics light (images.light);
        light.addTransform (juce::AffineTransform::scale (scale));
        light.setColour (lightColour);
        light.fillPath (lightShape (inImage, d));

        juce::Graphics ring (images.ring);
        ring.addTransform (juce::AffineTransform::scale (scale));
        ring.setColour (colour);
        ring.fillPath (ringShape (inImage, d));
    }

    qf::drawScaled (g, images.light, scale, { x0, y0 });

    if (level > 0.01f)
    {
        // A level of 0.4 draws the ring at 0.6, and from about 0.67 it is at full strength.
        g.setOpacity (ringAlpha (level));
        qf::drawScaled (g, images.ring, scale, { x0, y0 });
        // Opacity stays with the graphics context, so it is put back for whatever is drawn next.
        g.setOpacity (1.0f);
    }
}

void LaneList::paintBracket (juce::Graphics& g, int lane, float cy)
{
    // Joins the centre of the row above to this one's: the lane runs alongside the one above.
    if (lane == 0 || ! proc.laneFlag (lane, qf::pParallel))
        return;

    const float rowH = (float) host.rowHeight();
    g.setColour (host.theme().secondaryText);
    // Lane 1 at a row height of 40 has cy = 90, so the bar runs from 50, the centre of lane 0,
    // down to 90.
    g.fillRect (3.0f, cy - rowH, 1.5f, rowH);
    g.fillRect (3.0f, cy - rowH, 5.0f, 1.5f);
    g.fillRect (3.0f, cy - 1.5f, 5.0f, 1.5f);
}

juce::String LaneList::tooltipAt (juce::Point<int> p) const
{
    const int row = rowAt (p);
    const int n = host.lanesInUse();

    if (row < 0)
        return {};

    if (row == n)
        return "Add a lane for another plugin";

    switch (zoneAt (p.x))
    {
        case lightZone: return "Click: lane on/off. Right-click: colour";
        case menuZone: return "Lane options";
        case removeZone: return "Remove this lane";
        default:
            return host.laneHostsPlugin (row) ? "Drag to reorder. Double-click: open plugin"
                                              : "Click to load a plugin. Drag to reorder.";
    }
}

juce::Rectangle<int> LaneList::rowArea (int lane) const
{
    // The whole row including the pixel left free above and below its background. A scrolled row
    // may lie partly or wholly under the header.
    return { 0, headerHeight + lane * host.rowHeight() - scroll(), getWidth(), host.rowHeight() };
}
