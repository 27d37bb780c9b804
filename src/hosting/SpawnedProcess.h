#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace qf
{
// A child program started with posix_spawn rather than the framework's fork() and exec: a fork
// copies the whole host's page tables and write-protects its memory until the exec, so every
// other thread of a DAW with a large heap stalls for milliseconds. The child inherits no
// descriptor but standard input and output, which read and write /dev/null, and standard error;
// its signals start from their defaults. Whatever is started is reaped: by `waitForExit`, by
// `kill`, or by the destructor, which kills a child still running.
class SpawnedProcess
{
public:
    SpawnedProcess() = default;
    ~SpawnedProcess();

    SpawnedProcess (const SpawnedProcess&) = delete;
    SpawnedProcess& operator= (const SpawnedProcess&) = delete;

    // The program (a path, or a name looked up on PATH) and its arguments, passed as they are:
    // no shell reads them. False when it could not be started.
    bool start (const juce::StringArray& command);

    bool isRunning();

    // Waits at most `timeoutMs` (negative: for ever) for the child to end. True once it has.
    bool waitForExit (int timeoutMs);

    // Ends the child at once and reaps it.
    void kill();

    // The child's exit code once it has exited normally; -1 while it runs, when it was ended by
    // a signal or when it never started.
    int exitCode() const;
    bool endedBySignal() const;

    pid_t processId() const { return pid; }

private:
    bool reap (bool block);

    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
};
} // namespace qf
