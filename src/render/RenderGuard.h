#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <thread>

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
//   with the time-out line.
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

    // `crashLine` and `timeoutLine` are printed as they are, after "quillfern-render: ";
    // `deadlineMs` (on juce::Time::getMillisecondCounter()) of 0 means none.
    void arm (const juce::String& crashLine, const juce::String& timeoutLine, juce::uint32 deadlineMs);
    void disarm();

private:
    void watch();

    std::atomic<bool> quit { false };
    std::thread watchdog;

    JUCE_DECLARE_NON_COPYABLE (RenderGuard)
};
} // namespace qf
