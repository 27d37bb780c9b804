/*
 * Stores the editor's dark mode and zoom choices as plain text, one small file each, and falls
 * back to a default when reading anything unexpected.
 */
#include "editor/Theme.h"

namespace qf
{
bool readDarkModeChoice (const juce::File& dataFolder)
{
    // Whitespace around the word is ignored but case counts: "Dark" reads as light.
    return dataFolder.getChildFile ("Theme.txt").loadFileAsString().trim() == "dark";
}

bool writeDarkModeChoice (const juce::File& dataFolder, bool dark)
{
    return dataFolder.getChildFile ("Theme.txt").replaceWithText (dark ? "dark" : "light", false, false, nullptr);
}

int readZoomChoice (const juce::File& dataFolder)
{
    const auto text = dataFolder.getChildFile ("Zoom.txt").loadFileAsString().trim();

    // Matching whole text rather than parsing digits rejects "075" and "100%".
    for (const int percent : zoomChoices)
        if (text == juce::String (percent))
            return percent;

    return 100;
}

bool writeZoomChoice (const juce::File& dataFolder, int percent)
{
    // Not checked against zoomChoices: 110 would be stored, then read back as 100.
    return dataFolder.getChildFile ("Zoom.txt").replaceWithText (juce::String (percent), false, false, nullptr);
}
} // namespace qf
