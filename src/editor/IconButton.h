#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A small square button that draws one of its vector glyphs in the theme's colours.
class IconButton : public juce::Button
{
public:
    enum Glyph
    {
        settings, // cog
        theme,    // sun in the dark theme, moon in the light one
        die,      // randomize
        previous, // left arrow
        next,     // right arrow
        save,     // floppy disk
        play      // a triangle; a square while toggled on (playing), which stops
    };

    explicit IconButton (int glyphToDraw) : juce::Button ({}), glyph (glyphToDraw) {}
    ~IconButton() override = default;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    const int glyph;
};
