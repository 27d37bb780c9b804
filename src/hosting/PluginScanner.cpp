#include "hosting/PluginScanner.h"
#include "hosting/SpawnedProcess.h"

#include <dlfcn.h>
#include <link.h>
#include <mutex>

namespace qf
{
namespace
{
    // The LV2 format loads bundles through lilv as it is made and whenever it lists or describes
    // plugins, and lilv names the blank nodes of each file it reads in one static buffer: two
    // formats loading at once on two threads (a full scan's thread and a new processor) race on
    // it. Every format made here loads one at a time.
    std::mutex& lilvLoading()
    {
        static std::mutex m;
        return m;
    }

    class SerialLv2Format final : public juce::LV2PluginFormat
    {
    public:
        void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& fileOrIdentifier) override
        {
            const std::lock_guard<std::mutex> one (lilvLoading());
            LV2PluginFormat::findAllTypesForFile (results, fileOrIdentifier);
        }

        juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& paths, bool recursive, bool allowAsync) override
        {
            const std::lock_guard<std::mutex> one (lilvLoading());
            return LV2PluginFormat::searchPathsForPlugins (paths, recursive, allowAsync);
        }
    };
} // namespace

namespace
{
    // The binary this code runs in: the plugin's library inside its bundle, or the program. The
    // framework names a program by the name it was started with, which for a program found through
    // PATH (a shell, a desktop entry) is a bare name; the kernel knows where the program really is.
    juce::File thisBinary()
    {
        Dl_info info {};
        void* map = nullptr;

        if (dladdr1 (reinterpret_cast<void*> (&thisBinary), &info, &map, RTLD_DL_LINKMAP) != 0 && map != nullptr)
            if (const char* name = static_cast<link_map*> (map)->l_name; name != nullptr && name[0] == 0)
                return juce::File ("/proc/self/exe").getLinkedTarget();

        return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    }
} // namespace

juce::File PluginScanner::besideThisBinary()
{
    return thisBinary().getSiblingFile ("quillfern-scan");
}

std::unique_ptr<juce::AudioPluginFormat> PluginScanner::makeFormat (const juce::String& formatName)
{
    if (formatName == "VST3")
        return std::make_unique<juce::VST3PluginFormat>();

    if (formatName == "LV2")
    {
        const std::lock_guard<std::mutex> one (lilvLoading());
        return std::make_unique<SerialLv2Format>();
    }

    return {};
}

bool PluginScanner::isAvailable() const
{
    return ! failedToStart.load() && executable.existsAsFile();
}

PluginScanner::Result PluginScanner::examine (const juce::String& formatName, const juce::StringArray& ids,
                                              const std::function<bool()>& shouldStop)
{
    Result result;

    if (! isAvailable())
        return result;

    // A format the scanner cannot examine with has nothing in it to find.
    if (formatName != "VST3" && formatName != "LV2")
    {
        result.outcome = Outcome::examined;
        return result;
    }

    // The scanner creates the file at once and fills it when done.
    const juce::TemporaryFile resultFile ("quillfern-scan.xml");
    juce::StringArray command { executable.getFullPathName(), resultFile.getFile().getFullPathName(), formatName };
    command.addArray (ids);

    // The arguments go to the program as they are; no shell reads them.
    SpawnedProcess child;

    if (! child.start (command))
    {
        failedToStart = true;
        return result;
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs.load());
    result.outcome = Outcome::crashed;

    while (child.isRunning())
    {
        if (shouldStop != nullptr && shouldStop())
            result.outcome = Outcome::stopped;
        else if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            result.outcome = Outcome::timedOut;
        else
        {
            juce::Thread::sleep (5);
            continue;
        }

        child.kill(); // and reaped
        return result;
    }

    if (! resultFile.getFile().existsAsFile())
    {
        // It never got as far as creating the file: it could not be run at all.
        failedToStart = true;
        result.outcome = Outcome::cannotStart;
        return result;
    }

    if (auto xml = juce::XmlDocument::parse (resultFile.getFile()); xml != nullptr && xml->hasTagName ("SCANNED"))
    {
        result.outcome = Outcome::examined;

        for (auto* element : xml->getChildIterator())
        {
            juce::PluginDescription d;

            if (d.loadFromXml (*element))
                result.types.add (d);
        }
    }

    return result;
}

juce::String PluginScanner::failureOf (const juce::String& fileOrIdentifier) const
{
    const juce::ScopedLock sl (failuresLock);
    // Gives an empty string when no failure is recorded.
    return failures[fileOrIdentifier];
}

bool PluginScanner::noteFailure (const juce::String& fileOrIdentifier, Outcome outcome)
{
    if (outcome != Outcome::crashed && outcome != Outcome::timedOut)
        return false;

    const juce::ScopedLock sl (failuresLock);
    failures.set (fileOrIdentifier, outcome == Outcome::crashed ? "crashed" : "did not answer");
    return outcome == Outcome::crashed;
}

juce::StringArray PluginScanner::failedPlugins() const
{
    const juce::ScopedLock sl (failuresLock);
    return failures.getAllKeys();
}

void PluginScanner::forgetFailures()
{
    const juce::ScopedLock sl (failuresLock);
    failures.clear();
    failedToStart = false;
}

std::optional<bool> PluginScanner::examineForList (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& found,
                                                   const juce::String& fileOrIdentifier, const std::function<bool()>& shouldStop)
{
    const auto result = examine (format.getName(), fileOrIdentifier, shouldStop);

    switch (result.outcome)
    {
        case Outcome::examined:
            for (const auto& d : result.types)
                found.add (new juce::PluginDescription (d));
            return true;

        // A crash is blacklisted for good; one that did not answer is skipped for the session.
        case Outcome::crashed:
        case Outcome::timedOut: return ! noteFailure (fileOrIdentifier, result.outcome);

        case Outcome::stopped: return true;
        case Outcome::cannotStart: break;
    }

    return std::nullopt;
}

std::unique_ptr<juce::KnownPluginList::CustomScanner> PluginScanner::makeCustomScanner()
{
    struct Custom : juce::KnownPluginList::CustomScanner
    {
        explicit Custom (PluginScanner& s) : scanner (s) {}

        bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& found,
                                 const juce::String& fileOrIdentifier) override
        {
            const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

            if (scanner.isAvailable())
                if (const auto kept = scanner.examineForList (format, found, fileOrIdentifier, [this]
                                                              { return stopRequested(); }))
                    return *kept;

            // Without the scanner: in this process, as plugins were always examined, but only
            // where that is safe for them.
            if (onMessageThread)
                format.findAllTypesForFile (found, fileOrIdentifier);

            return true;
        }

        bool stopRequested() const
        {
            auto* thread = juce::Thread::getCurrentThread();
            return shouldExit() || (thread != nullptr && thread->threadShouldExit());
        }

        PluginScanner& scanner;
    };

    return std::make_unique<Custom> (*this);
}

juce::String pluginNameFromIdentifier (const juce::String& fileOrIdentifier)
{
    // "/plugins/Fixture Crash.vst3" gives "Fixture Crash", while an LV2 URI is no absolute path
    // and comes back whole.
    return juce::File::isAbsolutePath (fileOrIdentifier) ? juce::File (fileOrIdentifier).getFileNameWithoutExtension()
                                                         : fileOrIdentifier;
}
} // namespace qf
