#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qftest
{
// A finished run of a command-line tool: how it ended and what it printed.
struct ToolProcess
{
    int exitCode = -1; // -1 when it did not exit normally
    int signal = 0;    // the signal that ended it, 0 when it exited
    juce::String out, err;
};

// Waits up to `timeoutMs` for a spawned child and fills in its wait status. A child that takes
// longer is killed and reaped, and the result is false.
inline bool waitForChild (pid_t child, int timeoutMs, int& status)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    pid_t done = 0;

    while ((done = waitpid (child, &status, WNOHANG)) == 0 && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);

    if (done != 0)
        return true;

    kill (child, SIGKILL);
    waitpid (child, &status, 0);
    return false;
}

// Runs `program` with `arguments`, its stdout and stderr captured through files, or stderr on
// the given descriptor when `stderrFd` >= 0. `whileRunning` gets the child's pid and is called
// once, right after the start; the child is killed when it outlives `timeoutMs`.
inline ToolProcess runProgram (const juce::String& program, const juce::StringArray& arguments,
                               const std::function<void (pid_t)>& whileRunning = {}, int stderrFd = -1, int timeoutMs = 60000)
{
    const juce::TemporaryFile outFile, errFile;

    std::vector<std::string> strings { program.toStdString() };
    for (const auto& a : arguments)
        strings.push_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outFile.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    if (stderrFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, stderrFd, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errFile.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    ToolProcess run;
    pid_t child = 0;
    const auto spawned = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (spawned != 0)
        return run;

    if (whileRunning)
        whileRunning (child);

    int status = 0;
    waitForChild (child, timeoutMs, status);

    if (WIFEXITED (status))
        run.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        run.signal = WTERMSIG (status);

    run.out = outFile.getFile().loadFileAsString();
    run.err = errFile.getFile().loadFileAsString();
    return run;
}
} // namespace qftest
