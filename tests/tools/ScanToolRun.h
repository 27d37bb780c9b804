#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <regex>
#include <thread>

// Starts the scan tool (tests/tools/ScanTool.cpp) as a child process, so that a plugin which
// takes the process down does not take the test binary with it.
namespace qftest
{
// The scan tool's run: everything it printed, its exit status as the shell saw it (so that a
// death by signal shows as 128 + the signal), and whether it ended before the time limit.
struct ToolRun
{
    juce::String output;
    int status = -1;
    bool ended = false;

    bool finishedScan() const { return output.contains ("\nfinished ") || output.startsWith ("finished "); }

    // The rest of every output line that starts with `prefix` and a space, in order.
    juce::StringArray linesAfter (const juce::String& prefix) const
    {
        juce::StringArray found;

        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith (prefix + " "))
                found.add (line.substring (prefix.length() + 1));

        return found;
    }

    juce::StringArray scannedFiles() const { return linesAfter ("scanned"); }
};

// The scan tool running beside the test, whose output can be watched while it runs (another
// Quillfern at work in the same HOME). `mode` (and `setting`, when given) are passed as the
// tool's arguments; empty runs the plain scan.
class ScanToolProcess
{
public:
    ScanToolProcess (const juce::String& mode, int timeoutMs, const juce::String& setting = {})
        : limitMs (timeoutMs)
    {
        // JUCE's ChildProcess reports 0 as the exit code of a process killed by a signal, so a
        // shell reports the real status. No core files land in the build folder. The tool ends
        // itself a little after the time allowed, should nobody be left to kill it.
        const auto alarmSeconds = juce::String (timeoutMs / 1000 + 30);
        const juce::StringArray command { "/bin/sh", "-c", "ulimit -c 0; QF_SCAN_TOOL_SECONDS=" + alarmSeconds + " \"$0\" $1 $2; echo \"exit status $?\"",
                                          QF_SCAN_TOOL, mode, setting };

        if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return;

        started = true;
        reader = std::thread ([this]
                              {
                                  char buffer[4096];

                                  for (int n; (n = child.readProcessOutput (buffer, (int) sizeof (buffer))) > 0;)
                                  {
                                      const std::lock_guard<std::mutex> lock (outputLock);
                                      output += juce::String::fromUTF8 (buffer, n);
                                  } });
    }

    ~ScanToolProcess() { finish(); }

    // Everything it printed so far.
    juce::String outputSoFar() const
    {
        const std::lock_guard<std::mutex> lock (outputLock);
        return output;
    }

    // Waits until its output contains `text`; false when it ended or the time ran out first.
    bool waitForOutput (const juce::String& text, int timeoutMs) const
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! outputSoFar().contains (text))
        {
            if (! child.isRunning() || juce::Time::getMillisecondCounter() > end)
                return outputSoFar().contains (text);

            juce::Thread::sleep (2);
        }

        return true;
    }

    // Waits for it to end (killing it after the time allowed) and gives its whole run.
    ToolRun finish()
    {
        if (! started)
            return run;

        started = false;
        run.ended = child.waitForProcessToFinish (limitMs);

        if (! run.ended)
            child.kill();

        reader.join();
        run.output = outputSoFar();

        std::smatch match;
        const std::string text = run.output.toStdString();

        if (std::regex_search (text, match, std::regex ("exit status ([0-9]+)")))
            run.status = std::stoi (match[1]);

        return run;
    }

private:
    const int limitMs;
    mutable juce::ChildProcess child;
    bool started = false;
    std::thread reader;
    mutable std::mutex outputLock;
    juce::String output;
    ToolRun run;
};

inline ToolRun runScanTool (const juce::String& mode = {}, int timeoutMs = 60000, const juce::String& setting = {})
{
    return ScanToolProcess (mode, timeoutMs, setting).finish();
}
} // namespace qftest
