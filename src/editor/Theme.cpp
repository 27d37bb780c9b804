/*
 * Stores the dark-mode and zoom choices as small text files in a data folder, and works out which
 * zoom and window height fit a work area. The size functions share one rounding rule and one frame
 * allowance, so in a work area at least as tall as that allowance, a height from fittingHeight
 * passes the height test in zoomFits.
 */
#include "editor/Theme.h"
#include "state/StoredFile.h"

namespace qf
{
bool readDarkModeChoice (const juce::File& dataFolder)
{
    return qf::readStoredText (dataFolder.getChildFile ("Theme.txt")).trim() == "dark";
}

bool writeDarkModeChoice (const juce::File& dataFolder, bool dark)
{
    return dataFolder.getChildFile ("Theme.txt").replaceWithText (dark ? "dark" : "light", false, false, nullptr);
}

int readZoomChoice (const juce::File& dataFolder)
{
    const auto text = qf::readStoredText (dataFolder.getChildFile ("Zoom.txt")).trim();

    // The text must match exactly, so "075" or "75%" reads as 100.
    for (const int percent : zoomChoices)
        if (text == juce::String (percent))
            return percent;

    return 100;
}

namespace
{
    constexpr int frameWidth = 16, frameHeight = 48; // window borders, a title bar

    // A size on screen at a zoom, rounded up: the window's last row of pixels counts.
    int scaled (int pixels, int percent) { return (pixels * percent + 99) / 100; }
} // namespace

bool zoomFits (int percent, juce::Point<int> ownSize, juce::Rectangle<int> workArea)
{
    return scaled (ownSize.x, percent) + frameWidth <= workArea.getWidth() && scaled (ownSize.y, percent) + frameHeight <= workArea.getHeight();
}

int fittingHeight (int percent, juce::Rectangle<int> workArea)
{
    const int room = juce::jmax (0, workArea.getHeight() - frameHeight);
    // With room 1000 at 150 percent this gives 666, which scales to 999; 667 would scale to 1001.
    // The jmax keeps a percent of 0 from dividing by zero.
    int height = room * 100 / juce::jmax (1, percent);

    while (height > 0 && scaled (height, percent) > room)
        --height;

    return height;
}

int fittingZoom (int chosen, juce::Point<int> ownSize, juce::Rectangle<int> workArea)
{
    // Walking backwards finds the largest zoom first, which relies on zoomChoices being in
    // ascending order.
    for (auto z = zoomChoices.rbegin(); z != zoomChoices.rend(); ++z)
        if (*z <= chosen && zoomFits (*z, ownSize, workArea))
            return *z;

    return zoomChoices.front();
}

bool writeZoomChoice (const juce::File& dataFolder, int percent)
{
    return dataFolder.getChildFile ("Zoom.txt").replaceWithText (juce::String (percent), false, false, nullptr);
}
} // namespace qf
