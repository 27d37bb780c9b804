#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace qf
{
class PluginScanner;

// A full scan of every format's default folders, one file after another, with the framework's
// directory scanner and its crash-guard file (which names the plugin being examined, so that a
// plugin which takes the process down is blacklisted on the next start).
//
// `start` runs it on a thread of its own when plugins are examined in the scanner process (see
// PluginScanner), so the user interface never waits for a plugin. The thread fills a list of
// its own, because the known-plugin list's blacklist is not safe to change while the message
// thread reads it; a timer on the message thread moves what it found into the shared list.
// Without the scanner, plugins are examined in this process, which must happen on the message
// thread: then a 5 ms timer examines one file per tick. `nextScanner` and `step` drive it by hand.
class FullScan : private juce::Thread,
                 private juce::Timer
{
public:
    // `examiner` examines for the thread; without one the scan can only run on the timer.
    FullScan (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& list, juce::File deadMansPedal,
              PluginScanner* examiner = nullptr);
    ~FullScan() override;

    // Starts over from the first format; `onThread` chooses the thread over the timer.
    void start (bool onThread);
    void stop(); // keeps what was found so far

    // Starts the scanner for the next format; false when every format is done.
    bool nextScanner();

    // Examines one file. Returns false when the whole scan has finished.
    bool step();

    // True until the scan has ended and everything it found is in the shared list.
    bool isRunning() const noexcept { return running.load(); }
    bool isOnThread() const noexcept { return isThreadRunning(); }

    // Whether the last scan examined this file and found no plugin in it that it could open
    // (a damaged or incomplete bundle, a library that does not load), without a crash or a hang.
    // The framework's scanner keeps such files only while it scans their format; they are kept
    // here until the next scan starts or `forgetUnopened`. Message thread.
    bool couldNotOpen (const juce::String& fileOrIdentifier) const { return unopened.contains (fileOrIdentifier); }
    void forgetUnopened() { unopened.clear(); }

    // The plugin file being examined (or last examined) and the current format's progress.
    juce::String currentFile() const;
    float progress() const;

private:
    void run() override;
    void timerCallback() override;
    void deliverFound(); // message thread: the thread's findings into the shared list
    void keepUnopened(); // the current format's scanner's files that it could not open, before it goes
    void finished();

    juce::AudioPluginFormatManager& formatManager;
    juce::KnownPluginList& knownPlugins;
    const juce::File deadMansPedalFile;
    PluginScanner* const pluginScanner;
    int formatIndex = 0;
    std::unique_ptr<juce::KnownPluginList> ownList;  // the thread's, while it scans
    std::unique_ptr<juce::AudioPluginFormat> format; // the current one, when it is the thread's own
    std::unique_ptr<juce::PluginDirectoryScanner> scanner;
    std::atomic<bool> running { false }, threadDone { false };

    juce::CriticalSection progressLock; // guards what the thread hands to the message thread
    juce::String fileShown;
    float progressShown = 1.0f;
    juce::Array<juce::PluginDescription> foundTypes;
    juce::StringArray foundFailures, foundUnopened;
    juce::StringArray unopened; // message thread
};
} // namespace qf
