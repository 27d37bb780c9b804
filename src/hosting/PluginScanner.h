#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <optional>

namespace qf
{
// Examines plugins in the scanner process (quillfern-scan, built beside Quillfern's own binary
// in every bundle and beside the standalone program), so that a plugin which crashes, aborts
// or hangs while being examined never takes the host's process with it. One object serves the
// processor's full scans, quick listings and loads; it also remembers, by file or identifier,
// the plugins that failed in the scanner and why, until the user asks for a rescan.
class PluginScanner
{
public:
    enum class Outcome
    {
        examined,   // the scanner ran to its end; `types` holds what it found (maybe nothing)
        crashed,    // a plugin took the scanner down
        timedOut,   // a plugin did not finish within the time-out; the scanner was killed
        stopped,    // the caller asked to stop; the scanner was killed
        cannotStart // no scanner, or it did not start
    };

    struct Result
    {
        Outcome outcome = Outcome::cannotStart;
        juce::Array<juce::PluginDescription> types;
    };

    static constexpr int defaultTimeoutMs = 30000;

    // Where the build puts the scanner: beside the binary this code runs in (the plugin's
    // library inside its bundle, or the program).
    static juce::File besideThisBinary();

    // The plugin formats the scanner can examine with, by their names; null for others.
    static std::unique_ptr<juce::AudioPluginFormat> makeFormat (const juce::String& formatName);

    // Settings; change them only while no examination runs.
    juce::File executable = besideThisBinary();
    std::atomic<int> timeoutMs { defaultTimeoutMs };

    // False when the scanner is missing or has failed to start: plugins are then examined
    // inside this process, as without a scanner.
    bool isAvailable() const;

    // Examines `ids` with the named format in one scanner process and waits for it, at most the
    // time-out. `shouldStop` is asked every few milliseconds. Any thread.
    Result examine (const juce::String& formatName, const juce::StringArray& ids,
                    const std::function<bool()>& shouldStop = nullptr);

    // What went wrong with each plugin that failed in the scanner in this session, keyed by file
    // or identifier: "crashed" or "did not answer".
    juce::String failureOf (const juce::String& fileOrIdentifier) const;
    juce::StringArray failedPlugins() const;

    // Remembers, for this session, a plugin that crashed or did not answer in the scanner. True
    // when it is to be blacklisted for good: only a crash is. One that did not answer in time
    // (a licence dialog on its first run, a slow disk) is tried again at the next scan.
    bool noteFailure (const juce::String& fileOrIdentifier, Outcome outcome);
    void forgetFailures();

    // Examines one file for a KnownPluginList's scan, putting what it holds into `found`: false
    // when the list is to blacklist it (it crashed the scanner), true otherwise (examined, did not
    // answer, stopped), nothing when the scanner could not start, so the caller chooses whether
    // to examine it in this process.
    std::optional<bool> examineForList (juce::AudioPluginFormat&, juce::OwnedArray<juce::PluginDescription>& found,
                                        const juce::String& fileOrIdentifier, const std::function<bool()>& shouldStop);

    // A custom scanner for a KnownPluginList that examines through this object: a plugin that
    // crashes is reported as crashed, so the list blacklists it; one that hangs is left out. Without the scanner it
    // examines in this process, but only on the message thread (where that has always
    // happened); elsewhere the file is left unexamined.
    std::unique_ptr<juce::KnownPluginList::CustomScanner> makeCustomScanner();

private:
    std::atomic<bool> failedToStart { false };
    juce::CriticalSection failuresLock;
    juce::StringPairArray failures;
};

// "Fixture Crash" for a plugin file's path, the identifier itself for others.
juce::String pluginNameFromIdentifier (const juce::String& fileOrIdentifier);
} // namespace qf
