// Where the editor's panels and controls sit, and the painting of the panels themselves.

#include "editor/PixelScale.h"
#include "editor/PluginEditor.h"

namespace
{
// Cuts the editor into a header, a lanes panel, a modulation panel and a bottom panel, then places
// the controls inside each. The layout pass also stores rectangles for captions, logo, lane title
// and divider, and the paint pass draws into them, so a layout has to come before a paint. The
// panels, logo and captions are rendered into two kept images that are reused until the width, the
// pixel scale, the kept row counts or the look and feel change. The lane title and the block of
// dots are drawn afresh over those images.
constexpr int headerHeight = 72, modHeight = 112, bottomHeight = 170;

// Rows of the background farther than this from the lanes panel's top and bottom are all alike:
// the panel's corners, the blur of its shadow and its captions all lie nearer to its edges.
constexpr int sliceMargin = 64;

// Slices a piece off one side of a rectangle, never more than is left.
int sliceLeft (juce::Rectangle<int>& r, int n) { return r.removeFromLeft (n).getWidth(); }
} // namespace

// The header, bottom and modulation panels claim their fixed heights in that order, and the lanes
// panel gets the remainder. At a height of 700 that is 72, 170 and 112, leaving 346 for the lanes.
// removeFromTop and removeFromBottom never take more than is left, so in a low window the lanes
// vanish first, then the modulation panel shrinks.
void QuillfernEditor::resized()
{
    const auto bounds = getLocalBounds();
    browser.setBounds (bounds);

    auto rest = bounds;
    headerArea = rest.removeFromTop (juce::jmin (bounds.getHeight(), headerHeight));
    bottomArea = rest.removeFromBottom (bottomHeight);
    modArea = rest.removeFromBottom (modHeight);
    lanesArea = rest;

    // The lanes panel has to be laid out before the modulation panel, which copies its canvas
    // position and width from the grid.
    layOutHeader();
    layOutLanesPanel();
    layOutModPanel();
    layOutBottomPanel();
}

void QuillfernEditor::layOutHeader()
{
    logoArea = { 30, 19, 180, headerArea.getHeight() - 38 };
    auto row = juce::Rectangle<int> (26, 22, juce::jmax (0, getWidth() - 52), juce::jmax (0, headerArea.getHeight() - 44));

    row.removeFromLeft (196);
    const int presetBarX = row.getX();
    row.removeFromLeft (32); // the previous-preset arrow

    settingsButton.setBounds (row.removeFromRight (28));
    row.removeFromRight (6);
    themeButton.setBounds (row.removeFromRight (28));
    row.removeFromRight (8);
    latencyLabel.setBounds (row.removeFromRight (70));
    row.removeFromRight (4);
    bypassButton.setBounds (row.removeFromRight (64));
    row.removeFromRight (6);
    liveButton.setBounds (row.removeFromRight (46));
    row.removeFromRight (10);
    swingSlider.setBounds (row.removeFromRight (60));
    swingCaptionArea = row.removeFromRight (50);
    row.removeFromRight (8);
    mixSlider.setBounds (row.removeFromRight (76));
    row.removeFromRight (6);
    mixCaptionArea = row.removeFromRight (66);
    row.removeFromRight (12);

    if (transportBar != nullptr)
    {
        transportBar->setBounds (row.removeFromRight (TransportBar::width));
        row.removeFromRight (12);
    }

    const int reserved = updateButton.isVisible() ? 144 : 66;
    const int nameWidth = juce::jmax (0, juce::jmin (row.getWidth() - reserved, 210));
    presetBar.setBounds (presetBarX, row.getY(), PresetBar::widthFor (nameWidth), row.getHeight());
    row.setLeft (presetBar.getRight());
    row.removeFromLeft (12);
    updateButton.setBounds (row.removeFromLeft (66));
}

void QuillfernEditor::layOutLanesPanel()
{
    const int x = lanesArea.getX() + 26;
    const int innerWidth = juce::jmax (0, lanesArea.getWidth() - 52);
    const int rowY = lanesArea.getY() + 14;
    const int rowHeight = juce::jmax (0, juce::jmin (lanesArea.getHeight() - 28, 24));
    const int right = x + innerWidth;

    for (int i = 0; i < qf::numPatterns; ++i)
        patternButtons[(size_t) i].setBounds (right - (qf::numPatterns - i) * 26 - (qf::numPatterns - 1 - i) * 3, rowY, 26, rowHeight);

    const int firstKeyX = patternButtons[0].getX();
    patternCaptionArea = { firstKeyX - 3 - 100, rowY, 100, rowHeight };

    auto row = juce::Rectangle<int> (x, rowY, innerWidth, rowHeight);
    randomizeButton.setBounds (row.removeFromLeft (28));
    row.removeFromLeft (6);
    clearButton.setBounds (row.removeFromLeft (58));
    row.removeFromLeft (6);
    rateBox.setBounds (row.removeFromLeft (72));

    const int top = rowY + rowHeight + 4;
    auto area = juce::Rectangle<int> (x, top, innerWidth, juce::jmax (0, lanesArea.getBottom() - 14 - top));
    laneList.setBounds (area.removeFromLeft (juce::jmin (innerWidth, 200)));
    area.removeFromLeft (8);
    grid.setBounds (area);

    // Rows the window has no room for, even at its smallest zoom on its screen, are reached by
    // scrolling; the bar sits in the panel's right margin beside the grid's rows.
    const int visibleRows = juce::jmax (0, laneList.getHeight() - LaneList::headerHeight);
    const int missing = juce::jmax (0, targetHeight() - juce::jmax (getHeight(), shownHeight()));
    laneScroller.setHeights (visibleRows + missing, visibleRows);
    laneScroller.setBounds (lanesArea.getRight() - 21, grid.getY() + GridView::rowsTop, 8, juce::jmax (0, grid.getHeight() - GridView::rowsTop));
}

void QuillfernEditor::layOutModPanel()
{
    const int x = modArea.getX() + 26;
    const int y = modArea.getY() + 14;
    const int columnWidth = juce::jmax (0, juce::jmin (modArea.getWidth() - 52, 200));
    const int innerHeight = juce::jmax (0, modArea.getHeight() - 28);

    // The contents add up to 22 + 4 + 24 + 6 + 24 = 80 of the 84 pixels inside a full-height
    // panel.
    auto column = juce::Rectangle<int> (x, y, columnWidth, innerHeight);
    modLabel.setBounds (column.removeFromTop (22));
    column.removeFromTop (4);
    modSourceBox.setBounds (column.removeFromTop (24));
    column.removeFromTop (6);
    auto row = column.removeFromTop (24);
    modRateBox.setBounds (row.removeFromLeft (92));
    row.removeFromLeft (8);
    modDepthSlider.setBounds (row);

    // Takes the grid's horizontal extent, so the canvas lines up with the grid above it.
    modCanvas.setBounds (grid.getX(), y, grid.getWidth(), innerHeight);
}

void QuillfernEditor::layOutBottomPanel()
{
    const int x0 = bottomArea.getX() + 26;
    const int y0 = bottomArea.getY() + 16;
    const int innerHeight = juce::jmax (0, bottomArea.getHeight() - 32);
    // Besides the side margins of 26, 56 pixels stay free for the dots painted at the right end.
    // The controls end 82 pixels before the panel area's right edge, and the dots begin within the
    // last 64.
    const int innerWidth = juce::jmax (0, bottomArea.getWidth() - 52 - 56);

    auto inner = juce::Rectangle<int> (x0, y0, innerWidth, innerHeight);
    auto column = inner.removeFromLeft (230);

    // The rows fill the full inner height exactly: 34 + 10 + 26 + 8 + 26 + 8 + 26 = 138, which is
    // 170 less the margins of 16. A taller row would squeeze the last one.
    laneTitleArea = column.removeFromTop (34);
    column.removeFromTop (10);

    auto row = column.removeFromTop (26);
    openButton.setBounds (row.removeFromLeft (92));
    row.removeFromLeft (6);
    onButton.setBounds (row.removeFromLeft (44));
    row.removeFromLeft (6);
    mapButton.setBounds (row.removeFromLeft (52));
    column.removeFromTop (8);

    row = column.removeFromTop (26);
    parallelButton.setBounds (row.removeFromLeft (46));
    row.removeFromLeft (5);
    sidechainButton.setBounds (row.removeFromLeft (46));
    row.removeFromLeft (5);
    phaseButton.setBounds (row.removeFromLeft (54));
    column.removeFromTop (8);

    row = column.removeFromTop (26);
    stepsCaptionArea = row.removeFromLeft (44);
    stepsAudioButton.setBounds (row.removeFromLeft (60));
    stepsTailsButton.setBounds (row.removeFromLeft (60));
    stepsPluginButton.setBounds (row.removeFromLeft (60));

    inner.removeFromLeft (12);
    const int knobAreaX = inner.getX();
    // The 17 pixels are the divider's gap; the rest is split into 14 equal cells and the division
    // drops the remainder. At an editor width of 1000, 650 pixels are left here, so a cell is 633
    // / 14 = 45 wide and 3 pixels stay unused.
    const int cellWidth = juce::jmax (0, inner.getWidth() - 17) / 14;
    const int labelY = bottomArea.getY() + 40;
    const int sliderY = bottomArea.getY() + 56;
    const int sliderHeight = juce::jmax (0, y0 + innerHeight - sliderY);

    // Each call cuts its cell off the captured rectangle, so the order of the calls is the order
    // from left to right. fitCaption runs once the label has its new width.
    auto placeCell = [&] (juce::Slider& slider, juce::Label& label)
    {
        const int cx = inner.getX();
        sliceLeft (inner, cellWidth);
        label.setBounds (cx, labelY, cellWidth, 16);
        fitCaption (label);
        slider.setBounds (cx, sliderY, cellWidth, sliderHeight);
    };

    for (int i = 0; i < qf::knobsPerLane; ++i)
        placeCell (knobs[(size_t) i], knobLabels[(size_t) i]);

    // The divider stands in the middle of the 17-pixel gap, 8 + 1 + 8, and stops 4 pixels short of
    // the inner area at both ends.
    knobDivider = { inner.getX() + 8, bottomArea.getY() + 20, 1, juce::jmax (0, innerHeight - 8) };
    sliceLeft (inner, 17);

    for (int k = 0; k < 6; ++k)
        placeCell (laneKnobs[(size_t) k], laneKnobLabels[(size_t) k]);

    pluginCaptionArea = { knobAreaX + 6, y0, juce::jmax (0, knobDivider.getX() - 8 - (knobAreaX + 6)), 24 };
    // Right-aligned with the last lane knob, so it has to follow the loop that places those knobs.
    // The lane caption then takes what is left between the divider and this box.
    mixModeBox.setBounds (laneKnobs[5].getRight() - 120, y0, 120, 24);
    const int laneCaptionX = knobDivider.getX() + 14;
    laneCaptionArea = { laneCaptionX, y0, juce::jmax (0, mixModeBox.getX() - 6 - laneCaptionX), 24 };
}

//==============================================================================
void QuillfernEditor::lookAndFeelChanged()
{
    // Colours are not among the values paintBackground compares, so a theme change has to drop the
    // images. An invalid top is what makes the next paint render both again.
    backgroundTop = {};
    backgroundBottom = {};
}

void QuillfernEditor::paint (juce::Graphics& g)
{
    paintBackground (g);

    // Drawn over the kept background every time: the lane title changes with the lane, and the
    // dots sit at fractional positions, which a kept bottom drawn at another height would show a
    // shade different.
    const auto panel = bottomArea.reduced (8, 4);

    // Tests the same strip, at most 70 pixels wide, that paintDecoration draws in, so a repaint
    // elsewhere skips the dots.
    if (g.clipRegionIntersects (panel.withTrimmedLeft (panel.getWidth() - juce::jmin (panel.getWidth(), 70))))
        paintDecoration (g);

    if (g.clipRegionIntersects (laneTitleArea))
        paintLaneTitle (g);
}

// The panels with their shadows cost far more to draw than a repaint of the grid or a meter may
// take, or than one tick of the height glide has. So the background is drawn once and kept as its
// top (the header and the top of the lanes panel) and its bottom (the bottom of the lanes panel,
// the modulation and bottom panels); the rows between are all alike and repeat the top's last
// row. A new height only moves the bottom: the width, the pixel scale and the theme draw it anew.
void QuillfernEditor::paintBackground (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    if (w <= 0 || h <= 0)
        return;

    if (qf::drawKeptImagesDirectly)
    {
        paintBackgroundShapes (g);
        return;
    }

    int top = lanesArea.getY() + sliceMargin;
    int bottom = h - lanesArea.getBottom() + sliceMargin;

    if (top + bottom >= h) // too low for rows that are alike: kept whole
    {
        top = h;
        bottom = 0;
    }

    const float scale = qf::pixelScale (g);

    if (backgroundWidth != w || backgroundScale != scale || backgroundTopRows != top || backgroundBottomRows != bottom || ! backgroundTop.isValid())
    {
        const auto whole = renderBackground (scale);
        const int topPixels = juce::jmin (whole.getHeight(), juce::roundToInt ((float) top * scale));
        const int bottomPixels = juce::jmin (whole.getHeight() - topPixels, juce::roundToInt ((float) bottom * scale));
        backgroundTop = whole.getClippedImage ({ 0, 0, whole.getWidth(), topPixels }).createCopy();
        backgroundBottom = bottomPixels > 0 ? whole.getClippedImage ({ 0, whole.getHeight() - bottomPixels, whole.getWidth(), bottomPixels }).createCopy()
                                            : juce::Image();
        backgroundWidth = w;
        backgroundScale = scale;
        backgroundTopRows = top;
        backgroundBottomRows = bottom;
    }

    qf::drawScaled (g, backgroundTop, scale, {});

    if (backgroundBottom.isValid())
    {
        // The kept bottom ends at the window's last row of device pixels and starts on a whole
        // device row, where the repeated rows end. At a zoom whose device rows do not fall on
        // whole pixels (75 %: three device rows to four) a bottom placed at its exact height
        // would start half a device pixel into a row, which the middle rows then cover only
        // half as well: a line of the colour beneath across the window.
        const float topEnd = (float) backgroundTop.getHeight() / scale;
        const int bottomDeviceRow = juce::jmax (backgroundTop.getHeight(), juce::roundToInt ((float) h * scale) - backgroundBottom.getHeight());
        const float bottomStart = (float) bottomDeviceRow / scale;
        const auto lastRow = backgroundTop.getClippedImage ({ 0, backgroundTop.getHeight() - 1, backgroundTop.getWidth(), 1 });
        g.setFillType (juce::FillType (lastRow, juce::AffineTransform::scale (1.0f / scale).translated (0.0f, topEnd - 1.0f / scale)));
        g.fillRect (juce::Rectangle<float> (0.0f, topEnd, (float) w, bottomStart - topEnd));
        qf::drawScaled (g, backgroundBottom, scale, { 0.0f, bottomStart });
    }
}

juce::Image QuillfernEditor::renderBackground (float scale)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return {};

    ++backgroundRenders;
    auto image = qf::scaledImage (juce::Image::RGB, getWidth(), getHeight(), scale, false);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale)); // as the window draws, device row for device row
    paintBackgroundShapes (g);
    return image;
}

// The result is normally kept, so what is drawn here may depend only on things that trigger a new
// rendering. Content that changes otherwise, like the lane title, belongs in paint.
void QuillfernEditor::paintBackgroundShapes (juce::Graphics& g)
{
    const auto& t = theme();
    g.fillAll (t.background);
    paintPanels (g);

    // The header mark: a grid of dots left of the logo.
    const float markWidth = (float) juce::jmin (logoArea.getWidth(), 58);
    const float h = (float) logoArea.getHeight();
    g.setColour (t.text);

    for (int c = 0; c < 9; ++c)
        for (int r = 0; r < 5; ++r)
            g.fillEllipse (juce::Rectangle<float> (2.8f, 2.8f).withCentre ({ (float) logoArea.getX() + ((float) c + 0.5f) * markWidth / 9.0f, (float) logoArea.getY() + 3.0f + ((float) r + 0.5f) * (h - 6.0f) / 5.0f }));

    if (logo.isValid())
    {
        const auto area = logoArea.withTrimmedLeft ((int) markWidth + 14).toFloat();
        // The smaller ratio fits the logo without distortion. A 400 by 100 logo in the usual 108
        // by 34 space scales by 0.27 to 108 by 27, left-aligned and centred vertically.
        const float scale = juce::jmin (area.getWidth() / (float) logo.getWidth(), area.getHeight() / (float) logo.getHeight());

        if (scale > 0.0f)
        {
            const auto size = juce::Rectangle<float> ((float) logo.getWidth() * scale, (float) logo.getHeight() * scale);
            g.drawImage (logo, size.withPosition (area.getX(), area.getCentreY() - size.getHeight() * 0.5f), juce::RectanglePlacement::stretchToFit);
        }
    }

    g.setFont (juce::Font (11.5f).withExtraKerningFactor (0.08f));
    g.setColour (t.text);
    g.drawText ("DRY/WET", mixCaptionArea, juce::Justification::centredRight, true);
    g.drawText ("SWING", swingCaptionArea, juce::Justification::centredRight, true);
    g.setColour (t.secondaryText);
    g.drawText ("PATTERN KEYS", patternCaptionArea, juce::Justification::centredRight, true);
    g.drawText ("STEPS", stepsCaptionArea, juce::Justification::centredLeft, true);
    g.drawText ("PLUGIN CONTROLS", pluginCaptionArea, juce::Justification::centredLeft, true);
    g.drawText ("LANE", laneCaptionArea, juce::Justification::centredLeft, true);

    g.setColour (t.outline);
    g.fillRect (knobDivider);
}

// A block of dots at the right end of the bottom panel.
void QuillfernEditor::paintDecoration (juce::Graphics& g)
{
    const auto panel = bottomArea.reduced (8, 4).toFloat();
    // Insets of 14 at the sides and 22 above and below leave 42 by 118 pixels at full size, so the
    // columns are 7 apart and the rows about 16.9.
    const float spanWidth = juce::jmin (panel.getWidth(), 70.0f) - 28.0f;
    const float spanLeft = panel.getRight() - juce::jmin (panel.getWidth(), 70.0f) + 14.0f;
    const float spanHeight = panel.getHeight() - 44.0f;
    g.setColour (theme().secondaryText.withAlpha ((juce::uint8) 0x99));

    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 7; ++r)
            g.fillEllipse (juce::Rectangle<float> (2.8f, 2.8f).withCentre ({ spanLeft + ((float) c + 0.5f) * spanWidth / 6.0f, panel.getY() + 22.0f + ((float) r + 0.5f) * spanHeight / 7.0f }));
}

void QuillfernEditor::paintPanels (juce::Graphics& g)
{
    const auto& t = theme();
    const juce::DropShadow shadow (juce::Colours::black.withAlpha ((juce::uint8) (t.isDark ? 0x80 : 0x1A)), 12, { 0, 3 });
    // The blur of 12 plus the downward offset of 3 reaches 15 pixels, so a larger shadow needs a
    // larger margin or it is cut off.
    constexpr int margin = 16; // room for the shadow around a panel
    const float scale = qf::pixelScale (g);

    // Each panel with its shadow is drawn into an image of its own, then onto the background.
    for (const auto& area : { headerArea, lanesArea, modArea, bottomArea })
    {
        // Stacked panels end up 8 pixels apart, less than the margin, so neighbouring images
        // overlap and the later panel in the list is drawn over the earlier one's shadow.
        const auto panel = area.reduced (8, 4);
        const auto size = panel.expanded (margin);
        auto image = qf::scaledImage (juce::Image::ARGB, size.getWidth(), size.getHeight(), scale, true);

        {
            juce::Graphics ig (image);
            ig.addTransform (juce::AffineTransform::scale (scale));
            juce::Path shape;
            shape.addRoundedRectangle (juce::Rectangle<float> ((float) margin, (float) margin, (float) panel.getWidth(), (float) panel.getHeight()), 10.0f);
            shadow.drawForPath (ig, shape);
            ig.setColour (t.panel);
            ig.fillPath (shape);
        }

        qf::drawScaled (g, image, scale, size.getPosition().toFloat());
    }
}

void QuillfernEditor::paintLaneTitle (juce::Graphics& g)
{
    auto area = laneTitleArea;
    const auto dotSquare = area.removeFromLeft (juce::jmin (area.getWidth(), 22));
    g.setColour (laneColour (selectedLane));
    g.fillEllipse (juce::Rectangle<float> (20.0f, 20.0f).withCentre (dotSquare.toFloat().getCentre()));

    area.removeFromLeft (12);
    // Lanes count from zero inside and from one on screen: lane 0 without a plugin reads "LANE 1".
    const auto title = laneHostsPlugin (selectedLane) ? proc.laneName (selectedLane).toUpperCase()
                                                      : "LANE " + juce::String (selectedLane + 1);
    g.setColour (theme().text);
    g.setFont (juce::Font (17.0f, juce::Font::bold).withExtraKerningFactor (0.18f));
    g.drawText (title, area, juce::Justification::centredLeft, true);
}
