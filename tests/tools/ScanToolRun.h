#pragma once

#include <juce_core/juce_core.h>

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

// `mode` (and `setting`, when given) are passed as the tool's arguments; empty runs the plain scan.
inline ToolRun runScanTool (const juce::String& mode = {}, int timeoutMs = 60000, const juce::String& setting = {})
{
    ToolRun run;
    juce::ChildProcess child;

    // JUCE's ChildProcess reports 0 as the exit code of a process killed by a signal, so a
    // shell reports the real status. No core files land in the build folder. The tool ends
    // itself a little after the time allowed, should nobody be left to kill it.
    const auto alarmSeconds = juce::String (timeoutMs / 1000 + 30);
    const juce::StringArray command { "/bin/sh", "-c", "ulimit -c 0; QF_SCAN_TOOL_SECONDS=" + alarmSeconds + " \"$0\" $1 $2; echo \"exit status $?\"",
                                      QF_SCAN_TOOL, mode, setting };

    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    std::thread reader ([&]
                        { run.output = child.readAllProcessOutput(); });
    run.ended = child.waitForProcessToFinish (timeoutMs);

    if (! run.ended)
        child.kill();

    reader.join();

    std::smatch match;
    const std::string text = run.output.toStdString();

    if (std::regex_search (text, match, std::regex ("exit status ([0-9]+)")))
        run.status = std::stoi (match[1]);

    return run;
}
} // namespace qftest
