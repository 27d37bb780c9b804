#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace qf
{
class PluginScanner;

// A full scan of every format's default folders, one file after another, with the framework's
// directory scanner. It examines in one of two ways, chosen when it starts:
//
// - Out of process, when the scanner process is there (see PluginScanner): a plugin that
//   crashes or hangs takes only that process with it, which is all the protection it needs. No
//   crash-guard file is written, so another Quillfern starting meanwhile (a second instance, a
//   DAW's own scan) finds nothing in it to blacklist. `start` runs this on a thread of its own,
//   so the user interface never waits for a plugin.
// - In this process, without the scanner: on the message thread, where plugins are made, one
//   file per 5 ms timer tick. The crash-guard file then names the plugin being examined, so
//   that one which takes the process down is blacklisted at the next start.
//
// Either way the framework's scanner fills a list of the scan's own (the known-plugin list's
// blacklist is not safe to change while the message thread reads it), and what each file adds
// is handed to the shared list once, on the message thread: after each file, or by a timer
// while the thread scans. `nextScanner` and `step` drive a scan by hand.
class FullScan : private juce::Thread,
                 private juce::Timer
{
public:
    // `examiner` examines out of process; without one (or when it is not available) plugins
    // are examined in this process.
    FullScan (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& list, juce::File deadMansPedal,
              PluginScanner* examiner = nullptr);
    ~FullScan() override;

    // Starts over from the first format; `onThread` chooses the thread over the timer when the
    // scan examines out of process.
    void start (bool onThread);
    void stop(); // keeps what was found so far

    // Starts the scanner for the next format; false when every format is done.
    bool nextScanner();

    // Examines one file. Returns false when the whole scan has finished.
    bool step();

    // True until the scan has ended and everything it found is in the shared list.
    bool isRunning() const noexcept { return running.load(); }
    bool isOnThread() const noexcept { return isThreadRunning(); }

    // Whether the current (or last) scan examines in the scanner process.
    bool examinesOutOfProcess() const noexcept { return outOfProcess.load(); }

    // How many plugin descriptions the scan has handed to the shared list since it started:
    // each one it found, once. Message thread.
    int typesHandedOver() const noexcept { return handedOver; }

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
    class Recorder;

    void begin();                                                                                             // the scan's own list, seeded from the shared one
    bool examine (juce::AudioPluginFormat&, juce::OwnedArray<juce::PluginDescription>&, const juce::String&); // false: it crashed
    void record (const juce::OwnedArray<juce::PluginDescription>& found, const juce::String& failed);
    void run() override;
    void timerCallback() override;
    void deliverFound(); // message thread: what is new since the last delivery, into the shared list
    void keepUnopened(); // the current format's scanner's files that it could not open, before it goes
    void finished();

    juce::AudioPluginFormatManager& formatManager;
    juce::KnownPluginList& knownPlugins;
    const juce::File deadMansPedalFile;
    PluginScanner* const pluginScanner;
    int formatIndex = 0;
    bool threaded = false; // the scan runs on the thread; the timer delivers
    std::atomic<bool> outOfProcess { false };
    std::unique_ptr<juce::KnownPluginList> ownList;  // the scan's, while it scans
    std::unique_ptr<juce::AudioPluginFormat> format; // the current one, when it is the thread's own
    std::unique_ptr<juce::PluginDirectoryScanner> scanner;
    std::atomic<bool> running { false }, threadDone { false };
    int handedOver = 0;

    juce::CriticalSection progressLock; // guards what the scan hands to the message thread
    juce::String fileShown;
    float progressShown = 1.0f;
    juce::Array<juce::PluginDescription> foundTypes; // found since the last delivery
    juce::StringArray foundFailures, foundUnopened;
    juce::StringArray unopened; // message thread
};
} // namespace qf
