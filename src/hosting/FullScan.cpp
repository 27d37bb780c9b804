#include "hosting/FullScan.h"

namespace qf
{
FullScan::FullScan (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& list, juce::File deadMansPedal)
    : formatManager (formats), knownPlugins (list), deadMansPedalFile (std::move (deadMansPedal))
{
}

bool FullScan::nextScanner()
{
    scanner.reset();

    if (formatIndex >= formatManager.getNumFormats())
        return false;

    auto& format = *formatManager.getFormat (formatIndex++);
    scanner = std::make_unique<juce::PluginDirectoryScanner> (knownPlugins, format, format.getDefaultLocationsToSearch(),
                                                              true, deadMansPedalFile, true);
    return true;
}

bool FullScan::step()
{
    if (scanner != nullptr && scanner->scanNextFile (true, lastFile))
        return true;

    return nextScanner();
}
} // namespace qf
