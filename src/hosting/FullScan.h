#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace qf
{
// A full scan of every format's default folders, one file after another, with the framework's
// directory scanner and its crash-guard file (which names the plugin being examined, so that a
// plugin which takes the process down is blacklisted on the next start).
//
// `start` runs it on a thread of its own when the known-plugin list examines through the
// scanner process (see PluginScanner), so the user interface never waits for a plugin; without
// the scanner, plugins are examined in this process, which must happen on the message thread:
// then a 5 ms timer examines one file per tick. `nextScanner` and `step` drive it by hand.
class FullScan : private juce::Thread,
                 private juce::Timer
{
public:
    FullScan (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& list, juce::File deadMansPedal);
    ~FullScan() override;

    // Starts over from the first format; `onThread` chooses the thread over the timer.
    void start (bool onThread);
    void stop(); // keeps what was found so far

    // Starts the scanner for the next format; false when every format is done.
    bool nextScanner();

    // Examines one file. Returns false when the whole scan has finished.
    bool step();

    bool isRunning() const noexcept { return running.load(); }
    bool isOnThread() const noexcept { return isThreadRunning(); }

    // The plugin file being examined (or last examined) and the current format's progress.
    juce::String currentFile() const;
    float progress() const;

private:
    void run() override;
    void timerCallback() override;
    void finished();

    juce::AudioPluginFormatManager& formatManager;
    juce::KnownPluginList& knownPlugins;
    const juce::File deadMansPedalFile;
    int formatIndex = 0;
    bool ownFormats = false;                         // the thread lists folders with formats of its own
    std::unique_ptr<juce::AudioPluginFormat> format; // the current one, when it is the scan's own
    std::unique_ptr<juce::PluginDirectoryScanner> scanner;
    std::atomic<bool> running { false };

    juce::CriticalSection progressLock; // the thread writes what the message thread shows
    juce::String fileShown;
    float progressShown = 1.0f;
};
} // namespace qf
