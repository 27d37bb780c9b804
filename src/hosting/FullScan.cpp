#include "hosting/FullScan.h"
#include "hosting/PluginListing.h"
#include "hosting/PluginScanner.h"
#include "state/StoredFile.h"

namespace qf
{
FullScan::FullScan (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& list, juce::File deadMansPedal,
                    PluginScanner* examiner)
    : juce::Thread ("Quillfern full scan"), formatManager (formats), knownPlugins (list),
      deadMansPedalFile (std::move (deadMansPedal)), pluginScanner (examiner)
{
}

FullScan::~FullScan() { stop(); }

void FullScan::start (bool onThread)
{
    stop();
    formatIndex = 0;
    unopened.clear();

    if (onThread && pluginScanner != nullptr)
    {
        // The thread starts from what the shared list knows, so that plugins listed already
        // are not examined again and blacklisted ones stay skipped.
        ownList = std::make_unique<juce::KnownPluginList>();

        for (const auto& type : knownPlugins.getTypes())
            ownList->addType (type);

        for (const auto& failed : knownPlugins.getBlacklistedFiles())
            ownList->addToBlacklist (failed);

        ownList->setCustomScanner (pluginScanner->makeCustomScanner());
        threadDone = false;
        running = true;
        startThread();
        startTimer (50);
        return;
    }

    running = nextScanner();

    if (running)
        startTimer (5);
}

void FullScan::stop()
{
    // The scanner process in flight is killed as soon as the thread is asked to exit.
    stopThread (10000);
    deliverFound();
    finished();
}

void FullScan::keepUnopened()
{
    if (scanner == nullptr)
        return;

    const juce::ScopedLock sl (progressLock);
    foundUnopened.addArray (scanner->getFailedFiles());
}

bool FullScan::nextScanner()
{
    keepUnopened();
    scanner.reset();
    format.reset();

    if (formatIndex >= formatManager.getNumFormats())
        return false;

    // A format object is not safe to share across threads (the LV2 one keeps its world of
    // plugins), and the message thread goes on using the processor's while the thread scans.
    auto& shared = *formatManager.getFormat (formatIndex++);

    if (ownList != nullptr)
        format = PluginScanner::makeFormat (shared.getName());

    // The framework's scanner reads its crash guard whole, without a limit and whatever it is: a
    // link to a device that never ends, or a pipe, is moved out of the way first.
    if (juce::MemoryBlock pedal; readStoredFile (deadMansPedalFile, maxCrashGuardBytes, pedal) == StoredRead::unreadable)
        setAside (deadMansPedalFile);

    auto& toUse = format != nullptr ? *format : shared;
    scanner = std::make_unique<juce::PluginDirectoryScanner> (ownList != nullptr ? *ownList : knownPlugins, toUse,
                                                              toUse.getDefaultLocationsToSearch(), true, deadMansPedalFile, true);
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
        const bool more = scanner->scanNextFile (true, examined);

        // A plugin examined again under another id (an LV2 entry from another build's list)
        // would otherwise be listed beside its old entry.
        removeRepeats (ownList != nullptr ? *ownList : knownPlugins);

        if (more)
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
    for (bool more = nextScanner(); more && ! threadShouldExit();)
    {
        more = step();

        const juce::ScopedLock sl (progressLock);
        foundTypes = ownList->getTypes();
        foundFailures = ownList->getBlacklistedFiles();
    }

    threadDone = true;
}

void FullScan::timerCallback()
{
    if (ownList != nullptr)
    {
        // Read before delivering: what the thread found before it ended is then delivered too.
        const bool done = threadDone.load();
        deliverFound();

        if (done)
            stop();

        return;
    }

    if (! step())
        finished();
}

void FullScan::deliverFound()
{
    juce::Array<juce::PluginDescription> types;
    juce::StringArray failures, notOpened;

    {
        const juce::ScopedLock sl (progressLock);
        types.swapWith (foundTypes);
        failures.swapWith (foundFailures);
        notOpened.swapWith (foundUnopened);
    }

    unopened.addArray (notOpened);
    unopened.removeDuplicates (false);

    addKnownTypes (knownPlugins, types); // in place of the entries of plugins examined again

    for (const auto& failed : failures)
        knownPlugins.addToBlacklist (failed);
}

void FullScan::finished()
{
    stopTimer();

    // A scan stopped part way keeps what its current format's scanner could not open.
    keepUnopened();
    deliverFound();
    scanner.reset();
    format.reset();
    ownList.reset();
    running = false;
}
} // namespace qf
