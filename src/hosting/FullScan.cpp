#include "hosting/FullScan.h"
#include "hosting/PluginListing.h"
#include "hosting/PluginScanner.h"
#include "state/StoredFile.h"

namespace qf
{
// The scan's list examines each file through the scan, which keeps what it found for delivery.
class FullScan::Recorder : public juce::KnownPluginList::CustomScanner
{
public:
    explicit Recorder (FullScan& s) : scan (s) {}

    bool findPluginTypesFor (juce::AudioPluginFormat& f, juce::OwnedArray<juce::PluginDescription>& found,
                             const juce::String& fileOrIdentifier) override
    {
        const bool opened = scan.examine (f, found, fileOrIdentifier);
        scan.record (found, opened ? juce::String() : fileOrIdentifier);
        return opened;
    }

private:
    FullScan& scan;
};

FullScan::FullScan (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& list, juce::File deadMansPedal,
                    PluginScanner* examiner)
    : juce::Thread ("Quillfern full scan"), formatManager (formats), knownPlugins (list),
      deadMansPedalFile (std::move (deadMansPedal)), pluginScanner (examiner)
{
}

FullScan::~FullScan() { stop(); }

void FullScan::begin()
{
    outOfProcess = pluginScanner != nullptr && pluginScanner->isAvailable();

    // The scan starts from what the shared list knows, so that plugins listed already are not
    // examined again and blacklisted ones stay skipped.
    ownList = std::make_unique<juce::KnownPluginList>();

    for (const auto& type : knownPlugins.getTypes())
        ownList->addType (type);

    for (const auto& failed : knownPlugins.getBlacklistedFiles())
        ownList->addToBlacklist (failed);

    ownList->setCustomScanner (std::make_unique<Recorder> (*this));
}

void FullScan::start (bool onThread)
{
    stop();
    formatIndex = 0;
    handedOver = 0;
    unopened.clear();
    begin();

    if (onThread && outOfProcess)
    {
        threaded = true;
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
    {
        // Driven by hand or by the timer, the scan is over; the thread's ends with its timer.
        if (! threaded)
            finished();

        return false;
    }

    if (ownList == nullptr)
        begin();

    // A format object is not safe to share across threads (the LV2 one keeps its world of
    // plugins), and the message thread goes on using the processor's while the thread scans.
    auto& shared = *formatManager.getFormat (formatIndex++);

    if (threaded)
        format = PluginScanner::makeFormat (shared.getName());

    auto& toUse = format != nullptr ? *format : shared;

    // The framework's scanner reads its crash guard whole, without a limit and whatever it is: a
    // link to a device that never ends, or a pipe, is moved out of the way first (also when this
    // scan does not use it: the next one in this process, or the next start, would read it).
    if (juce::MemoryBlock pedal; readStoredFile (deadMansPedalFile, maxCrashGuardBytes, pedal) == StoredRead::unreadable)
        setAside (deadMansPedalFile);

    if (outOfProcess)
    {
        // The scanner process is the crash guard: nothing is written for others to read.
        scanner = std::make_unique<juce::PluginDirectoryScanner> (*ownList, toUse, toUse.getDefaultLocationsToSearch(), true, juce::File(), true);
        return true;
    }

    scanner = std::make_unique<juce::PluginDirectoryScanner> (*ownList, toUse, toUse.getDefaultLocationsToSearch(), true, deadMansPedalFile, true);

    // It blacklisted, in the scan's list, whatever the crash guard named: the shared list too.
    const auto known = knownPlugins.getBlacklistedFiles();
    const juce::ScopedLock sl (progressLock);

    for (const auto& failed : ownList->getBlacklistedFiles())
        if (! known.contains (failed))
            foundFailures.addIfNotAlreadyThere (failed);

    return true;
}

bool FullScan::examine (juce::AudioPluginFormat& f, juce::OwnedArray<juce::PluginDescription>& found, const juce::String& fileOrIdentifier)
{
    if (! outOfProcess)
    {
        // On the message thread, with the crash guard naming the file.
        f.findAllTypesForFile (found, fileOrIdentifier);
        return true;
    }

    // A scanner that fails to start part way leaves the file unexamined: never examined in this
    // process, where nothing guards against it.
    return pluginScanner->examineForList (f, found, fileOrIdentifier, [this]
                                          { return threadShouldExit(); })
        .value_or (true);
}

void FullScan::record (const juce::OwnedArray<juce::PluginDescription>& found, const juce::String& failed)
{
    const juce::ScopedLock sl (progressLock);

    for (const auto* d : found)
        foundTypes.add (*d);

    if (failed.isNotEmpty())
        foundFailures.addIfNotAlreadyThere (failed);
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

        if (! threaded)
            deliverFound();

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
        more = step();

    threadDone = true;
}

void FullScan::timerCallback()
{
    if (threaded)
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

    if (! notOpened.isEmpty())
    {
        unopened.addArray (notOpened);
        unopened.removeDuplicates (false);
    }

    handedOver += types.size();

    if (! types.isEmpty())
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
    threaded = false;
    running = false;
}
} // namespace qf
