#include "editor/QuillLookAndFeel.h"

namespace
{
// Rectangles whose width or height came out negative are drawn empty rather than flipped.
juce::Rectangle<float> box (float x, float y, float w, float h)
{
    // A width of -4, as a component squeezed very small can produce, becomes 0 here, so the fill
    // paints nothing.
    return { x, y, juce::jmax (0.0f, w), juce::jmax (0.0f, h) };
}

// The half-pixel inset outline rectangle shared by buttons, menus, combo boxes and alerts.
juce::Rectangle<float> insetBounds (int width, int height)
{
    // A 1 px stroke is centred on its path, so the half pixel makes it cover whole pixels: at
    // width 100 the edges lie at 0.5 and 99.5, and the strokes fill 0 to 1 and 99 to 100 without
    // blurring or being cut off.
    return box (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);
}

// The ring around the control that has the keys, in the main text colour, which stands out
// against the panels in either theme (as the editor draws it around its own controls).
constexpr float focusRingInset = 3.0f;

void drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    g.setColour (colour);
    g.drawRoundedRectangle (area.reduced (0.75f), 6.0f, 1.5f);
}

bool isInAlert (const juce::Component& c) { return dynamic_cast<const juce::AlertWindow*> (c.getParentComponent()) != nullptr; }

// Hovered or pressed controls lean toward the secondary text colour.
juce::Colour hoverTint (juce::Colour base, juce::Colour tint, bool highlighted, bool down)
{
    // Tested before the hover, since a button being pressed is normally under the mouse as well
    // and should get the stronger tint.
    if (down)
        return base.interpolatedWith (tint, 0.25f);
    if (highlighted)
        return base.interpolatedWith (tint, 0.12f);
    return base;
}

// A point at the given radius from the centre, the angle measured clockwise from 12 o'clock.
juce::Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    // Angle 0 gives the point straight above the centre and a quarter turn the one to its right,
    // as y grows downwards. JUCE measures arcs and rotary angles the same way, so the dots land on
    // the arc.
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}
} // namespace

void QuillLookAndFeel::setTheme (const qf::Theme& newTheme)
{
    // Kept whole because the drawing methods read it directly; changing a colour id alone would
    // not reach them.
    theme = newTheme;
    // For parts that should let whatever lies behind them show: the slider's text box, lists and
    // the scroll bar's track.
    const auto clear = juce::Colours::transparentBlack;

    setColour (juce::ResizableWindow::backgroundColourId, theme.background);
    setColour (juce::Label::textColourId, theme.text);
    setColour (juce::ComboBox::backgroundColourId, theme.panel);
    setColour (juce::ComboBox::textColourId, theme.text);
    setColour (juce::ComboBox::outlineColourId, theme.outline);
    setColour (juce::ComboBox::arrowColourId, theme.secondaryText);
    // An alpha of 252 out of 255 keeps the colour from counting as opaque. JUCE makes a menu's
    // window opaque when this colour is, and the corners outside the rounded panel could then not
    // show what is behind. drawMenuPanel itself fills with the plain panel colour.
    setColour (juce::PopupMenu::backgroundColourId, theme.panel.withAlpha ((juce::uint8) 0xFC));
    setColour (juce::PopupMenu::textColourId, theme.text);
    setColour (juce::PopupMenu::headerTextColourId, theme.secondaryText);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, theme.control);
    setColour (juce::PopupMenu::highlightedTextColourId, theme.text);
    setColour (juce::TextButton::buttonColourId, theme.control);
    // A toggled button swaps its colours: drawButtonBackground fills it with the text colour, so
    // its name, drawn by the base class from textColourOnId, takes the panel colour to stay
    // readable.
    setColour (juce::TextButton::buttonOnColourId, theme.text);
    setColour (juce::TextButton::textColourOffId, theme.text);
    setColour (juce::TextButton::textColourOnId, theme.panel);
    setColour (juce::Slider::textBoxTextColourId, theme.text);
    setColour (juce::Slider::textBoxOutlineColourId, clear);
    setColour (juce::Slider::textBoxBackgroundColourId, clear);
    setColour (juce::Slider::trackColourId, theme.text);
    setColour (juce::Slider::backgroundColourId, theme.outline);
    setColour (juce::TextEditor::textColourId, theme.text);
    setColour (juce::TextEditor::backgroundColourId, theme.control);
    // 0x66 is 102 of 255, a 40% tint, so selected text stays legible through it.
    setColour (juce::TextEditor::highlightColourId, theme.secondaryText.withAlpha ((juce::uint8) 0x66));
    setColour (juce::TextEditor::outlineColourId, theme.outline);
    setColour (juce::TextEditor::focusedOutlineColourId, theme.secondaryText);
    setColour (juce::CaretComponent::caretColourId, theme.text);
    setColour (juce::ListBox::backgroundColourId, clear);
    setColour (juce::ScrollBar::thumbColourId, theme.secondaryText.withAlpha ((juce::uint8) 0x99));
    setColour (juce::ScrollBar::trackColourId, clear);
    setColour (juce::ScrollBar::backgroundColourId, clear);
    setColour (juce::AlertWindow::backgroundColourId, theme.panel);
    setColour (juce::AlertWindow::textColourId, theme.text);
    setColour (juce::AlertWindow::outlineColourId, theme.outline);
    setColour (juce::TooltipWindow::backgroundColourId, theme.contrast);
    setColour (juce::TooltipWindow::textColourId, juce::Colours::white);
    setColour (juce::TooltipWindow::outlineColourId, theme.outline);
}

//==============================================================================
void QuillLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool highlighted, bool down)
{
    const auto fill = hoverTint (button.getToggleState() ? theme.text : theme.control, theme.secondaryText,
                                 highlighted, down);
    const float enabledFactor = button.isEnabled() ? 1.0f : 0.4f;

    // In an alert the body leaves room for the focus ring around it.
    const bool inAlert = isInAlert (button);
    const auto bounds = insetBounds (button.getWidth(), button.getHeight()).reduced (inAlert ? focusRingInset : 0.0f);

    if (inAlert && button.hasKeyboardFocus (false))
        drawFocusRing (g, button.getLocalBounds().toFloat(), theme.text);

    const bool squareLeft = button.isConnectedOnLeft();
    const bool squareRight = button.isConnectedOnRight();

    juce::Path shape;
    shape.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), 4.0f, 4.0f,
                               ! squareLeft, ! squareRight, ! squareLeft, ! squareRight);

    g.setColour (fill.withMultipliedAlpha (enabledFactor));
    g.fillPath (shape);
    g.setColour (theme.outline);
    g.strokePath (shape, juce::PathStrokeType (1.0f));

    // Pattern keys whose pattern holds steps carry a small dot near their bottom edge.
    if (static_cast<bool> (button.getProperties().getWithDefault ("hasSteps", false)))
    {
        const float x = ((float) button.getWidth() - 1.0f) / 2.0f - 1.5f;
        const float y = (float) button.getHeight() - 6.5f;
        g.setColour (button.getToggleState() ? theme.panel : theme.secondaryText);
        g.fillEllipse (x, y, 4.0f, 4.0f);
    }
}

juce::Font QuillLookAndFeel::getTextButtonFont (juce::TextButton&, int) { return { 11.5f, juce::Font::bold }; }

void QuillLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    // A key with the steps dot near its bottom edge lifts its name clear of the dot.
    if (static_cast<bool> (button.getProperties().getWithDefault ("hasSteps", false)))
    {
        // Restores the transform on return, so the shift does not carry over to whatever is drawn
        // next with the same context.
        const juce::Graphics::ScopedSaveState state (g);
        g.addTransform (juce::AffineTransform::translation (0.0f, -2.0f));
        LookAndFeel_V4::drawButtonText (g, button, highlighted, down);
        return;
    }

    LookAndFeel_V4::drawButtonText (g, button, highlighted, down);
}

//==============================================================================
void QuillLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                     juce::TextLayout& textLayout)
{
    // A window of its own that cannot be see-through keeps square corners, as a menu does.
    if (alert.isOnDesktop() && ! juce::Desktop::canUseSemiTransparentWindows())
        g.fillAll (theme.panel);

    const auto bounds = insetBounds (alert.getWidth(), alert.getHeight());
    g.setColour (theme.panel);
    g.fillRoundedRectangle (bounds, 12.0f);
    g.setColour (theme.outline);
    g.drawRoundedRectangle (bounds, 12.0f, 1.0f);

    // The message sits above the buttons and drops up to 20 px below the top of its area when
    // there is room, so a short message does not cling to the title.
    const float top = (float) textArea.getY();
    // The lowest line the message may reach. For an alert 200 px high it is 190 - 30 - 6 = 154,
    // which keeps it clear of the button row.
    const float lowerLimit = 0.95f * (float) alert.getHeight() - (float) getAlertWindowButtonHeight() - 6.0f;
    const float t = juce::jmin (top, lowerLimit);
    // With the limit at 154 and a top of 60 there are 94 px of room. A 40 px message drops by the
    // full 20, a 90 px one by 4, and a longer one not at all. If the top lies below the limit the
    // room is 0 and the text box comes out empty.
    const float span = juce::jmax (lowerLimit - top, 0.0f);
    const float offset = juce::jlimit (0.0f, 20.0f, span - textLayout.getHeight());

    const auto textBounds = box ((float) textArea.getX(), t + offset, (float) textArea.getWidth(), span - offset);

    juce::Graphics::ScopedSaveState saved (g);
    // Cuts a message that is too long for its box instead of letting it run over the buttons; the
    // saved state lifts the clip again at the end.
    g.reduceClipRegion (textBounds.toNearestInt());
    g.setColour (theme.text);
    textLayout.draw (g, textBounds);
}

int QuillLookAndFeel::getAlertWindowButtonHeight() { return 30 + 2 * (int) focusRingInset; }

juce::Array<int> QuillLookAndFeel::getWidthsForTextButtons (juce::AlertWindow&, const juce::Array<juce::TextButton*>& buttons)
{
    // The text with room either side, and never narrower than a short word's button.
    juce::Array<int> widths;

    for (auto* b : buttons)
        widths.add (juce::jmax (90, getTextButtonFont (*b, 30).getStringWidth (b->getButtonText()) + 32) + 2 * (int) focusRingInset);

    return widths;
}

juce::Font QuillLookAndFeel::getAlertWindowTitleFont() { return { 16.0f, juce::Font::bold }; }
juce::Font QuillLookAndFeel::getAlertWindowMessageFont() { return juce::Font (13.5f); }
juce::Font QuillLookAndFeel::getAlertWindowFont() { return juce::Font (12.5f); }

//==============================================================================
void QuillLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour (theme.control);
    g.fillRoundedRectangle (box (0.0f, 0.0f, (float) width, (float) height), 5.0f);
}

void QuillLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // A field of an alert that has the keys wears the alert's focus ring.
    if (isInAlert (editor) && editor.hasKeyboardFocus (true))
    {
        drawFocusRing (g, box (0.0f, 0.0f, (float) width, (float) height), theme.text);
        return;
    }

    g.setColour (editor.hasKeyboardFocus (true) ? theme.secondaryText : theme.outline);
    g.drawRoundedRectangle (insetBounds (width, height), 5.0f, 1.0f);
}

//==============================================================================
void QuillLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // The framework makes a menu's window opaque where windows cannot be see-through.
    drawMenuPanel (g, width, height, ! juce::Desktop::canUseSemiTransparentWindows());
}

// The flag is a parameter rather than a question to the desktop, so either kind of window can be
// drawn on any system.
void QuillLookAndFeel::drawMenuPanel (juce::Graphics& g, int width, int height, bool opaqueWindow)
{
    if (opaqueWindow)
        g.fillAll (theme.panel);

    const auto bounds = insetBounds (width, height);
    g.setColour (theme.panel);
    g.fillRoundedRectangle (bounds, 7.0f);
    g.setColour (theme.outline);
    g.drawRoundedRectangle (bounds, 7.0f, 1.0f);
}

void QuillLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                          bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                          const juce::String& text, const juce::String& shortcutKeyText,
                                          const juce::Drawable* icon, const juce::Colour* textColour)
{
    // A rounded, inset highlight instead of the framework's full-width bar; the item itself is
    // then drawn as an ordinary one on top of it.
    if (isActive && isHighlighted && ! isSeparator)
    {
        g.setColour (theme.control);
        // Inset by 3 px at the sides and 1 px above and below: an item of 120 by 24 gets a
        // highlight of 114 by 22, and neighbouring items do not touch.
        g.fillRoundedRectangle (box ((float) area.getX() + 3.0f, (float) area.getY() + 1.0f,
                                     (float) area.getWidth() - 6.0f, (float) area.getHeight() - 2.0f),
                                4.0f);
    }

    // The highlight is passed as false, or the base class would paint its own bar over the rounded
    // one. The text then takes the normal colour, which setTheme makes equal to the highlighted
    // one.
    LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, false, isTicked, hasSubMenu, text,
                                       shortcutKeyText, icon, textColour);
}

juce::Font QuillLookAndFeel::getPopupMenuFont() { return juce::Font (12.5f); }

//==============================================================================
void QuillLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox&)
{
    const auto bounds = insetBounds (width, height);
    g.setColour (theme.panel.brighter (theme.isDark ? 0.05f : 0.3f));
    g.fillRoundedRectangle (bounds, 4.0f);
    g.setColour (theme.outline);
    g.drawRoundedRectangle (bounds, 4.0f, 1.0f);

    const float w = (float) width, midY = (float) height / 2.0f;
    juce::Path arrow;
    // A downward triangle 8 px wide and 5 px high, placed from the right edge: in a box of 100 by
    // 24 its corners are (83, 10), (91, 10) and (87, 15). The button area JUCE passes in is not
    // used.
    arrow.addTriangle (w - 17.0f, midY - 2.0f, w - 9.0f, midY - 2.0f, w - 13.0f, midY + 3.0f);
    g.setColour (theme.secondaryText);
    g.fillPath (arrow);
}

juce::Font QuillLookAndFeel::getComboBoxFont (juce::ComboBox&) { return juce::Font (12.5f); }

//==============================================================================
void QuillLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                         juce::Slider& slider)
{
    // A bar slider is a number field (the standalone's tempo): a box like a text field, its value
    // written over it, dragged up and down or typed into.
    if (style == juce::Slider::LinearBarVertical || style == juce::Slider::LinearBar)
    {
        const auto field = box ((float) x, (float) y, (float) width, (float) height).reduced (0.5f);
        g.setColour (theme.control.withMultipliedAlpha (slider.isEnabled() ? 1.0f : 0.6f));
        g.fillRoundedRectangle (field, 5.0f);
        g.setColour (slider.isMouseOverOrDragging() && slider.isEnabled() ? theme.secondaryText : theme.outline);
        g.drawRoundedRectangle (field, 5.0f, 1.0f);
        return;
    }

    if (style != juce::Slider::LinearHorizontal)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const float left = (float) x;
    const float cy = (float) y + (float) height / 2.0f;

    g.setColour (theme.outline);
    g.fillRoundedRectangle (box (left, cy - 1.5f, (float) width, 3.0f), 1.5f);

    g.setColour (theme.text);
    g.fillRoundedRectangle (box (left, cy - 1.5f, sliderPos - left, 3.0f), 1.5f);

    g.setColour (theme.isDark ? theme.secondaryText : theme.contrast);
    g.fillEllipse (sliderPos - 7.0f, cy - 7.0f, 14.0f, 14.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xD9));
    g.fillEllipse (sliderPos - 1.5f, cy - 1.5f, 3.0f, 3.0f);
}

void QuillLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                         float startAngle, float endAngle, juce::Slider& slider)
{
    const float R = (float) juce::jmin (width, height) / 2.0f - 3.0f;
    const float cx = (float) x + (float) width / 2.0f;
    const float cy = (float) y + (float) height / 2.0f;
    const float angle = startAngle + position * (endAngle - startAngle);
    // Disabled, or a linkable knob linked to nothing ("linked" false): dimmed.
    const bool live = slider.isEnabled() && (bool) slider.getProperties().getWithDefault ("linked", true);
    const float f = live ? 1.0f : 0.35f;
    const auto laneColour = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const float arcRadius = R - 1.5f;

    // Track disc.
    g.setColour (theme.control.withMultipliedAlpha (f));
    g.fillEllipse (box (cx - R, cy - R, 2.0f * R, 2.0f * R));

    // Value arc from the start of the travel to the current position.
    juce::Path arc;
    arc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, angle, true);
    g.setColour (laneColour.withMultipliedAlpha (0.55f * f));
    g.strokePath (arc, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // Body with a soft shadow under it, lit from above.
    const float r = 0.74f * R;
    const auto bodyArea = box (cx - r, cy - r, 2.0f * r, 2.0f * r);
    juce::Path body;
    body.addEllipse (bodyArea);
    drawKnobShadow (g, bodyArea, 0.35f * f);
    g.setGradientFill (juce::ColourGradient (theme.contrast.brighter (0.35f).withMultipliedAlpha (f), cx, cy - r,
                                             theme.contrast.withMultipliedAlpha (f), cx, cy + r, false));
    g.fillPath (body);

    // Pointer from 0.82 r to 0.32 r out from the centre.
    juce::Path pointer;
    pointer.addRoundedRectangle (-1.3f, -0.82f * r, 2.6f, 0.5f * r, 1.3f);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (cx, cy));
    g.setColour (juce::Colours::white.withAlpha (0.92f * f));
    g.fillPath (pointer);

    // Value dot at the end of the arc.
    const auto dot = onCircle (cx, cy, arcRadius, angle);
    g.setColour (laneColour.withMultipliedAlpha (f));
    g.fillEllipse (dot.x - 2.5f, dot.y - 2.5f, 5.0f, 5.0f);

    // Ring where modulation currently holds the knob; "mod" below 0 means it is not modulated.
    const double mod = slider.getProperties().getWithDefault ("mod", -1.0);
    if (mod >= 0.0)
    {
        const auto ring = onCircle (cx, cy, arcRadius, startAngle + (float) mod * (endAngle - startAngle));
        g.setColour (laneColour);
        g.drawEllipse (ring.x - 4.0f, ring.y - 4.0f, 8.0f, 8.0f, 1.8f);
    }
}

// Keeps one mask, for the last body drawn. Knobs with the same body rectangle share it, while
// alternating between two sizes blurs at each change. The strength is not part of the comparison,
// as it is applied only when the mask is painted.
void QuillLookAndFeel::drawKnobShadow (juce::Graphics& g, juce::Rectangle<float> body, float alpha)
{
    // Opaque white, because a single-channel image stores alpha alone: the mask then holds the
    // full strength of the blur, and the real colour comes later.
    const juce::DropShadow shadow (juce::Colours::white, 6, { 0, 2 });
    juce::Path path;
    path.addEllipse (body);

    // Where the framework's shadow puts its blurred mask when nothing clips it.
    const auto area = (path.getBounds().getSmallestIntegerContainer() + shadow.offset).expanded (shadow.radius + 1);

    // The position is compared as well as the size, since it decides where the circle falls on the
    // pixel grid. The second test covers the first call, when there is no image yet.
    if (body != knobShadowBody || ! knobShadow.isValid())
    {
        // The framework's own shadow, drawn in white into a mask that lies exactly over its area.
        ++knobShadowRenders;
        knobShadowBody = body;
        // The area allows for offset and blur: a body of 30 by 30 at (8, 8) gives 44 by 44 at (1,
        // 3). The final true clears the image, so the blur starts from nothing.
        knobShadow = juce::Image (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
        juce::Graphics mask (knobShadow);
        // Moves the area's corner to the image's (0, 0), so the path can be drawn in its own
        // coordinates.
        mask.setOrigin (-area.getPosition());
        shadow.drawForPath (mask, path);
    }

    g.setColour (juce::Colours::black.withAlpha (alpha));
    // The final true uses the image as a stencil for the current colour, so a disabled knob gets
    // its fainter shadow from the same mask.
    g.drawImageAt (knobShadow, area.getX(), area.getY(), true);
}

juce::Label* QuillLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (juce::Font (11.0f));

    // A value wider than its box is squeezed to no less than this, then cut with an ellipsis.
    label->setMinimumHorizontalScale (minimumValueScale);
    return label;
}

//==============================================================================
void QuillLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics& g, const juce::Path& path, juce::Image&)
{
    // The shadow goes down first, at 64 of 255 or about a quarter strength, so the panel covers
    // all but the part that spreads past its edge.
    juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 0x40), 12, { 0, 3 }).drawForPath (g, path);
    g.setColour (theme.panel);
    g.fillPath (path);
    g.setColour (theme.outline);
    g.strokePath (path, juce::PathStrokeType (1.0f));
}
