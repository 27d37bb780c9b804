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
} // namespace qf
