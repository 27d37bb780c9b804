#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qf
{
// A full scan of every format's default folders, one file per call, so the caller (the plugin
// browser's timer) keeps the user interface responsive between files. The scanner's crash
// guard file names the plugin being examined; a plugin that takes the process down is
// blacklisted from it on the next start.
class FullScan
{
public:
    FullScan (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& list, juce::File deadMansPedal);

    // Starts the scanner for the next format; false when every format is done.
    bool nextScanner();

    // Examines one file. Returns false when the whole scan has finished.
    bool step();

    bool isRunning() const noexcept { return scanner != nullptr; }
    juce::String currentFile() const { return lastFile; }
    float progress() const { return scanner != nullptr ? scanner->getProgress() : 1.0f; }

private:
    juce::AudioPluginFormatManager& formatManager;
    juce::KnownPluginList& knownPlugins;
    const juce::File deadMansPedalFile;
    int formatIndex = 0;
    std::unique_ptr<juce::PluginDirectoryScanner> scanner;
    juce::String lastFile;
};
} // namespace qf
