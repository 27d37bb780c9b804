/*
 * Runs one child program through posix_spawnp and follows it until waitpid has collected its end.
 * Polling, waiting and killing go through `reap`, which stores the status that `exitCode` and
 * `endedBySignal` decode afterwards. A successful start sets `pid` for good, even after the child
 * has ended, so an object runs at most one child.
 */
#include "hosting/SpawnedProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace qf
{
SpawnedProcess::~SpawnedProcess()
{
    kill();
}

bool SpawnedProcess::start (const juce::StringArray& command)
{
    if (pid > 0 || command.isEmpty())
        return false;

    std::vector<std::string> args;
    std::vector<char*> argv;

    for (const auto& a : command)
        args.push_back (a.toStdString());

    // Pointers are taken only once `args` is complete: a later push_back could move the strings
    // and leave them dangling.
    for (auto& a : args)
        argv.push_back (a.data());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);

    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    // A host may block signals in the thread that starts the child, or ignore some: the child
    // starts as a program run from a shell would.
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    const auto result = posix_spawnp (&child, argv[0], &actions, &attributes, argv.data(), environ);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (result != 0)
        return false;

    pid = child;
    reaped = false;
    status = 0;
    return true;
}

bool SpawnedProcess::reap (bool block)
{
    if (pid <= 0 || reaped)
        return true;

    for (;;)
    {
        const auto r = waitpid (pid, &status, block ? 0 : WNOHANG);

        // ECHILD means there is no such child left to wait for, so it counts as ended; otherwise a
        // blocking wait would report it as still running.
        if (r == pid || (r < 0 && errno == ECHILD))
        {
            reaped = true;
            return true;
        }

        if (r < 0 && errno == EINTR)
            continue;

        return false;
    }
}

bool SpawnedProcess::isRunning()
{
    return pid > 0 && ! reap (false);
}

bool SpawnedProcess::waitForExit (int timeoutMs)
{
    if (timeoutMs < 0)
        return reap (true);

    // With a time-out of 0 the child is still checked once before giving up.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! reap (false))
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

void SpawnedProcess::kill()
{
    // Reaping first keeps the signal from a child already collected, whose process id the system
    // may have given to another program.
    if (pid <= 0 || reap (false))
        return;

    ::kill (pid, SIGKILL);
    reap (true);
}

int SpawnedProcess::exitCode() const
{
    return pid > 0 && reaped && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

bool SpawnedProcess::endedBySignal() const
{
    return pid > 0 && reaped && WIFSIGNALED (status);
}
} // namespace qf
