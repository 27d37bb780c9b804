#include "editor/Theme.h"

namespace qf
{
bool readDarkModeChoice (const juce::File& dataFolder)
{
    return dataFolder.getChildFile ("Theme.txt").loadFileAsString().trim() == "dark";
}

bool writeDarkModeChoice (const juce::File& dataFolder, bool dark)
{
    return dataFolder.getChildFile ("Theme.txt").replaceWithText (dark ? "dark" : "light", false, false, nullptr);
}

int readZoomChoice (const juce::File& dataFolder)
{
    const auto text = dataFolder.getChildFile ("Zoom.txt").loadFileAsString().trim();

    for (const int percent : zoomChoices)
        if (text == juce::String (percent))
            return percent;

    return 100;
}

bool zoomFits (int percent, juce::Point<int> ownSize, juce::Rectangle<int> workArea)
{
    constexpr int frameWidth = 16, frameHeight = 48; // window borders, a title bar
    const auto scaled = [percent] (int pixels)
    { return (pixels * percent + 99) / 100; };
    return scaled (ownSize.x) + frameWidth <= workArea.getWidth() && scaled (ownSize.y) + frameHeight <= workArea.getHeight();
}

int fittingZoom (int chosen, juce::Point<int> ownSize, juce::Rectangle<int> workArea)
{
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
