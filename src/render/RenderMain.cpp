// quillfern-render: plays an audio file through Quillfern with a saved state and writes the
// result. See usageText() in RenderOptions.cpp, or run it with --help.

#include "render/OfflineRender.h"
#include "render/RenderGuard.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{
void printError (const juce::String& message)
{
    std::fprintf (stderr, "quillfern-render: %s\n", message.toRawUTF8());
}

// The progress line on a terminal: percentage and speed as a multiple of real time, at most
// ten times a second, then a last line with the totals.
class ProgressLine
{
public:
    ProgressLine() : enabled (isatty (STDERR_FILENO) != 0) {}

    void update (juce::int64 processed, juce::int64 total, double sampleRate)
    {
        if (! enabled)
            return;

        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (startMs < 0.0)
            startMs = now;
        else if (processed < total && now - lastMs < 100.0)
            return;

        lastMs = now;
        const auto seconds = (now - startMs) / 1000.0;
        const auto audioSeconds = (double) processed / sampleRate;
        const int percent = total > 0 ? (int) (100 * processed / total) : 100;

        juce::String line;
        line << "\r\033[Kquillfern-render: " << juce::String (percent).paddedLeft (' ', 3) << "%";

        if (seconds > 0.0)
            line << "  " << juce::String (audioSeconds / seconds, 1) << "x real time";

        if (processed >= total)
            line << "  (" << juce::String (audioSeconds, 1) << " s of audio in " << juce::String (seconds, 2) << " s)";

        std::fputs (line.toRawUTF8(), stderr);
        std::fflush (stderr);
        shown = true;
    }

    // Ends the line, so that what follows starts on one of its own.
    void finish()
    {
        if (shown)
            std::fputs ("\n", stderr);

        shown = false;
    }

private:
    bool enabled;
    bool shown = false;
    double startMs = -1.0, lastMs = 0.0;
};

int render (const qf::RenderOptions& options, qf::RenderGuard& guard)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    ProgressLine progress;
    qf::OfflineRender renderer (options, guard);
    const auto outcome = renderer.run ([&progress] (juce::int64 processed, juce::int64 total, double rate)
                                       { progress.update (processed, total, rate); });
    progress.finish();

    if (outcome.exitCode != qf::renderExit::done && ! outcome.stopped)
        printError (outcome.message);
    else if (renderer.directSeconds >= 0.0)
        std::printf ("processing (CPU time): Quillfern %.6f s, direct chain %.6f s, ratio %.3f\n", renderer.processingSeconds,
                     renderer.directSeconds, renderer.directSeconds > 0.0 ? renderer.processingSeconds / renderer.directSeconds : 0.0);

    return outcome.exitCode;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = qf::parseCommandLine (arguments);

    if (parsed.wantsHelp)
    {
        std::fputs (qf::usageText().toRawUTF8(), stdout);
        return qf::renderExit::done;
    }

    if (parsed.wantsVersion)
    {
        std::printf ("quillfern-render %s\n", QUILLFERN_VERSION);
        return qf::renderExit::done;
    }

    if (parsed.error.isNotEmpty())
    {
        printError (parsed.error);
        return qf::renderExit::badInput;
    }

    qf::RenderGuard guard;
    guard.setTemporaryFile (qf::OfflineRender::temporaryFileFor (parsed.options.output));
    const auto status = render (parsed.options, guard);

    // Stopped by a signal: everything is cleaned up, so the process now ends the way the signal
    // would have ended it, and the shell that started it sees that.
    if (const int sig = guard.caughtSignal(); sig != 0 && status != qf::renderExit::done)
    {
        std::signal (sig, SIG_DFL);
        std::raise (sig);
    }

    return status;
}
