#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace qf
{
// The editor's colours. One of two constant themes is in use at a time.
struct Theme
{
    juce::Colour background;    // window background
    juce::Colour panel;         // panels, menus, alert windows, call-out boxes
    juce::Colour control;       // buttons that are off, text fields, grid cells, knob tracks
    juce::Colour outline;       // outlines and dividers
    juce::Colour text;          // main text; fill of buttons that are on
    juce::Colour secondaryText; // captions, dimmed text, hover tints
    juce::Colour contrast;      // tooltip background, knob bodies
    bool isDark = false;
};

inline const Theme lightTheme { juce::Colour (0xFFE6E4E0), juce::Colour (0xFFF0EFEB), juce::Colour (0xFFDCDAD6),
                                juce::Colour (0xFFC4C2BE), juce::Colour (0xFF2A2A2C), juce::Colour (0xFF86847F),
                                juce::Colour (0xFF2B2B2E), false };

inline const Theme darkTheme { juce::Colour (0xFF121315), juce::Colour (0xFF1C1D21), juce::Colour (0xFF2A2C31),
                               juce::Colour (0xFF3B3E44), juce::Colour (0xFFE8E8EA), juce::Colour (0xFF8B8E95),
                               juce::Colour (0xFF0D0E10), true };

// "Theme.txt" in the data folder holds "dark" or "light". Anything else, a missing or an
// unreadable file reads as light.
bool readDarkModeChoice (const juce::File& dataFolder);

// Replaces "Theme.txt" with the choice; false when it could not be written.
bool writeDarkModeChoice (const juce::File& dataFolder, bool dark);

// The editor's zooms, in percent of its own size.
inline constexpr std::array<int, 5> zoomChoices { 75, 100, 125, 150, 200 };

// "Zoom.txt" in the data folder holds the zoom in percent as plain digits ("75"). A missing or
// unreadable file, or any content other than one of the offered zooms, reads as 100.
int readZoomChoice (const juce::File& dataFolder);

// Replaces "Zoom.txt" with the percentage; false when it could not be written.
bool writeZoomChoice (const juce::File& dataFolder, int percent);

// Whether a window of `ownSize` (its narrowest width and its height, in its own pixels) fits
// `workArea` at `percent`, with room left for the frame and title bar around it.
bool zoomFits (int percent, juce::Point<int> ownSize, juce::Rectangle<int> workArea);

// The zoom to show a window at: the largest of the offered zooms up to `chosen` that fits the
// work area, or the smallest when none does.
int fittingZoom (int chosen, juce::Point<int> ownSize, juce::Rectangle<int> workArea);

// The tallest a window may be, in its own pixels, to fit the work area at `percent` with its frame.
int fittingHeight (int percent, juce::Rectangle<int> workArea);
} // namespace qf
