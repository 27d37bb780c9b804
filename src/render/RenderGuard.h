#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qf
{
// Keeps quillfern-render's promises when the code it runs does not return: a hosted plugin that
// hangs while it loads, or crashes, would otherwise keep the process forever or end it with a
// signal, a hidden partial file and no message. One per process, made by main() before anything
// else runs, and alive until the render is over.
//
// - SIGINT, SIGTERM and SIGHUP set `stopRequested`, which the render checks between blocks and
//   while plugins load. When it has not ended `stopGraceMs` after the signal (a plugin holds it
//   up), or on a second signal, the temporary file is removed and the process ends by that signal.
// - While armed, a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) removes the temporary file,
//   prints the armed crash line and exits with status 1; so does passing the armed deadline,
//   with the time-out line. Armed with the plugins that may be loading, it names the first of
//   them whose lane has no plugin installed yet: a restore loads its lanes one after another,
//   in order, so that is the one that was loading.
//
// The signal handlers only store flags, unlink a path and write prepared bytes; everything else
// happens on the watchdog thread or on the thread that arms.
class RenderGuard
{
public:
    static constexpr int stopGraceMs = 500;

    RenderGuard();
    ~RenderGuard();

    // The file the render writes until it is complete.
    void setTemporaryFile (const juce::File& file);

    const std::atomic<bool>& stopRequested() const;
    int caughtSignal() const; // the first stop signal, 0 for none

    struct Suspect
    {
        juce::String name;                                        // "lane 2 (Fixture Crash, /path)"
        const std::atomic<juce::AudioPluginInstance*>* installed; // the lane's installed plugin
    };

    static constexpr size_t maxSuspects = 16;

    // Prints "quillfern-render: ", the first suspect's name whose lane has no plugin yet (none
    // when there are no suspects or all have one), then `crashText` or `timeoutText`. A
    // `deadlineMs` (on juce::Time::getMillisecondCounter()) of 0 means none.
    void arm (const std::vector<Suspect>& suspects, const juce::String& crashText, const juce::String& timeoutText, juce::uint32 deadlineMs);
    void disarm();

private:
    void watch();

    std::atomic<bool> quit { false };
    std::thread watchdog;

    JUCE_DECLARE_NON_COPYABLE (RenderGuard)
};
} // namespace qf
