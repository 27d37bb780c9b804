/*
 * Draws a square button whose look is worked out afresh on each paint from its glyph number,
 * toggle state, mouse state and theme. The background colour is chosen first, then the box, then
 * the glyph on top in a contrasting colour. Glyph details such as the cog's hole are not cut out
 * but painted over in that same background colour, so it has to be final before the glyph is
 * drawn.
 */
#include "editor/IconButton.h"

#include "editor/QuillLookAndFeel.h"

namespace
{
// The button's colours follow the editor's theme; outside the editor it falls back to light.
const qf::Theme& themeFor (juce::Component& c)
{
    // A component without its own look-and-feel takes its parent's, so the cast succeeds wherever
    // a QuillLookAndFeel is set further up.
    if (auto* quill = dynamic_cast<QuillLookAndFeel*> (&c.getLookAndFeel()))
        return quill->theme;
    return qf::lightTheme;
}

void fillCircle (juce::Graphics& g, float cx, float cy, float radius)
{
    g.fillEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
}
} // namespace

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& colours = themeFor (*this);
    const float w = (float) getWidth(), h = (float) getHeight();

    // The arrows, the die, the save and the play button sit in a visible frame; the cog and the
    // theme glyph show a box only while hovered. A play button that plays is lit.
    const bool framed = glyph >= die && glyph <= play;
    // The toggle state counts for the play glyph alone; lit swaps the text and panel colours
    // between background and glyph, which keeps the contrast.
    const bool lit = glyph == play && getToggleState();
    auto bg = lit ? colours.text : (framed ? colours.control : colours.panel);
    // A press wins over a hover, as the mouse is normally over the button in both cases.
    if (down)
        bg = bg.interpolatedWith (colours.secondaryText, 0.25f);
    else if (highlighted)
        bg = bg.interpolatedWith (colours.secondaryText, 0.12f);

    // The one-pixel inset keeps the outline, which is stroked half a pixel to either side of this
    // edge, inside the button's bounds.
    const juce::Rectangle<float> frame (1.0f, 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f));
    if (framed || highlighted || down)
    {
        g.setColour (bg);
        g.fillRoundedRectangle (frame, 5.0f);
    }
    if (framed)
    {
        g.setColour (colours.outline);
        g.drawRoundedRectangle (frame, 5.0f, 1.0f);
    }

    auto fg = lit ? colours.panel : colours.text;
    if (highlighted)
        fg = fg.withMultipliedAlpha (0.75f);
    if (! isEnabled())
        fg = fg.withMultipliedAlpha (0.4f);
    const float cx = 1.0f + (w - 2.0f) / 2.0f;
    const float cy = 1.0f + (h - 2.0f) / 2.0f;
    // Half the shorter side inside the inset, and the unit for the glyph shapes: a 26 by 26 button
    // gives 12, with its centre at 13, 13.
    const float M = juce::jmax (0.0f, juce::jmin (w - 2.0f, h - 2.0f) / 2.0f);

    g.setColour (fg);

    switch (glyph)
    {
        case settings:
        {
            // Built around the origin, because the rotation turns each tooth about it; only the
            // finished cog is moved to the centre. Teeth start at 0.47 M, inside the 0.58 M disc,
            // so no gap shows.
            juce::Path cog;
            for (int i = 0; i < 8; ++i)
            {
                juce::Path tooth;
                tooth.addRectangle (-0.13f * M, -0.82f * M, 0.26f * M, 0.35f * M);
                tooth.applyTransform (juce::AffineTransform::rotation ((float) i * juce::MathConstants<float>::pi / 4.0f));
                cog.addPath (tooth);
            }
            cog.addEllipse (-0.58f * M, -0.58f * M, 1.16f * M, 1.16f * M);
            cog.applyTransform (juce::AffineTransform::translation (cx, cy));
            g.fillPath (cog);
            g.setColour (bg);
            fillCircle (g, cx, cy, 0.24f * M);
            break;
        }

        case theme:
        {
            if (colours.isDark)
            {
                // A sun: the way back to the light colours.
                fillCircle (g, cx, cy, 0.32f * M);
                for (int i = 0; i < 8; ++i)
                {
                    // The angle runs clockwise from the top: 0 points up, and i = 2 gives sine 1
                    // and cosine 0, a ray to the right.
                    const float a = (float) i * juce::MathConstants<float>::pi / 4.0f;
                    const float s = std::sin (a), c = std::cos (a);
                    g.drawLine (cx + 0.5f * M * s, cy - 0.5f * M * c, cx + 0.72f * M * s, cy - 0.72f * M * c, 1.6f);
                }
            }
            else
            {
                // A moon: a disc with a bite taken out in the background colour.
                fillCircle (g, cx, cy, 0.55f * M);
                g.setColour (bg);
                // This circle's centre lies 0.2 M right of and 0.28 M above the disc's, leaving a
                // crescent at the lower left.
                g.fillEllipse (cx - 0.3f * M, cy - 0.78f * M, M, M);
            }
            break;
        }

        case die:
        {
            const float d = 0.32f * M;
            // The pips' spacing scales but their radius stays at 2 pixels, so below an M of about
            // 8.8 they run into the middle one.
            const juce::Point<float> pips[] = { { cx - d, cy - d }, { cx + d, cy + d }, { cx, cy }, { cx + d, cy - d }, { cx - d, cy + d } };
            for (auto p : pips)
                fillCircle (g, p.x, p.y, 2.0f);
            break;
        }

        case previous:
        {
            juce::Path arrow;
            arrow.addTriangle (cx + 0.22f * M, cy - 0.3f * M, cx + 0.22f * M, cy + 0.3f * M, cx - 0.26f * M, cy);
            g.fillPath (arrow);
            break;
        }

        case next:
        {
            juce::Path arrow;
            arrow.addTriangle (cx - 0.22f * M, cy - 0.3f * M, cx - 0.22f * M, cy + 0.3f * M, cx + 0.26f * M, cy);
            g.fillPath (arrow);
            break;
        }

        case save:
        {
            g.fillRoundedRectangle (cx - 0.42f * M, cy - 0.42f * M, 0.84f * M, 0.84f * M, 2.0f);
            g.setColour (bg);
            g.fillRect (juce::Rectangle<float> (cx - 0.24f * M, cy - 0.42f * M, 0.42f * M, 0.28f * M)); // shutter
            g.fillRect (juce::Rectangle<float> (cx - 0.26f * M, cy + 0.06f * M, 0.52f * M, 0.26f * M)); // label
            break;
        }

        case play:
        {
            if (lit)
            {
                g.fillRoundedRectangle (cx - 0.26f * M, cy - 0.26f * M, 0.52f * M, 0.52f * M, 1.5f);
            }
            else
            {
                juce::Path triangle;
                // The tip reaches further from the centre than the base does, which puts the
                // triangle's visual weight near the middle.
                triangle.addTriangle (cx - 0.24f * M, cy - 0.34f * M, cx - 0.24f * M, cy + 0.34f * M, cx + 0.34f * M, cy);
                g.fillPath (triangle);
            }
            break;
        }

        // The glyph is a plain int, so a number outside the enum gets here and draws no symbol.
        default:
            break;
    }
}
