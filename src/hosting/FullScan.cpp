#include "hosting/FullScan.h"
#include "hosting/PluginScanner.h"

namespace qf
{
FullScan::FullScan (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& list, juce::File deadMansPedal)
    : juce::Thread ("Quillfern full scan"), formatManager (formats), knownPlugins (list), deadMansPedalFile (std::move (deadMansPedal))
{
}

FullScan::~FullScan() { stop(); }

void FullScan::start (bool onThread)
{
    stop();
    formatIndex = 0;
    ownFormats = onThread;
    running = nextScanner();

    if (! running)
        return;

    if (onThread)
        startThread();
    else
        startTimer (5);
}

void FullScan::stop()
{
    stopTimer();

    // The scanner process in flight is killed as soon as the thread is asked to exit.
    stopThread (10000);
    finished();
}

bool FullScan::nextScanner()
{
    scanner.reset();
    format.reset();

    if (formatIndex >= formatManager.getNumFormats())
        return false;

    // A format object is not safe to share across threads (the LV2 one keeps its world of
    // plugins), and the message thread goes on using the processor's while this thread scans.
    auto& shared = *formatManager.getFormat (formatIndex++);

    if (ownFormats)
        format = PluginScanner::makeFormat (shared.getName());

    auto& toUse = format != nullptr ? *format : shared;
    scanner = std::make_unique<juce::PluginDirectoryScanner> (knownPlugins, toUse, toUse.getDefaultLocationsToSearch(),
                                                              true, deadMansPedalFile, true);
    return true;
}

bool FullScan::step()
{
    if (scanner != nullptr)
    {
        {
            const juce::ScopedLock sl (progressLock);
            const auto next = scanner->getNextPluginFileThatWillBeScanned();
            fileShown = next.isNotEmpty() ? next : fileShown;
            progressShown = scanner->getProgress();
        }

        juce::String examined;

        if (scanner->scanNextFile (true, examined))
            return true;
    }

    return nextScanner();
}

juce::String FullScan::currentFile() const
{
    const juce::ScopedLock sl (progressLock);
    return fileShown;
}

float FullScan::progress() const
{
    const juce::ScopedLock sl (progressLock);
    return running ? progressShown : 1.0f;
}

void FullScan::run()
{
    while (! threadShouldExit() && step())
    {
    }

    running = false;
}

void FullScan::timerCallback()
{
    if (! step())
        finished();
}

void FullScan::finished()
{
    stopTimer();
    scanner.reset();
    format.reset();
    running = false;
}
} // namespace qf
