/*
 * Starts real child processes through qf::SpawnedProcess and checks how they begin, end and are
 * cleaned up, reading /proc to see what the system still holds. Most tests run a short /bin/sh
 * script whose exit code or fatal signal carries the finding back, so no output has to be read.
 */
#include "hosting/SpawnedProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
bool processExists (pid_t pid)
{
    // A dead child keeps its /proc entry until its parent waits for it, so this is true for a
    // zombie as well.
    return juce::File ("/proc/" + juce::String (pid)).exists();
}

// A pipe whose ends a child would inherit unless it closes them: no close-on-exec.
struct InheritablePipe
{
    InheritablePipe() { EXPECT_EQ (pipe (fds), 0); }
    ~InheritablePipe()
    {
        close (fds[0]);
        close (fds[1]);
    }

    int fds[2] {};
};
} // namespace

TEST (SpawnedProcessTest, PassesArgumentsAsTheyAreAndTellsTheExitCode)
{
    const struct
    {
        juce::String script;
        juce::String argument;
        int code;
    } cases[] = {
        { "exit 0", "", 0 },
        { "exit 7", "", 7 },
        { "[ \"$1\" = 'a b;$(false)' ]", "a b;$(false)", 0 }, // one argument, no shell reading it
        { "[ -z \"$1\" ]", "nonempty", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.script.toStdString());
        qf::SpawnedProcess child;
        // After `sh -c script`, the next word becomes $0, so "sh" fills that place and c.argument
        // arrives as $1.
        ASSERT_TRUE (child.start ({ "/bin/sh", "-c", c.script, "sh", c.argument }));
        ASSERT_TRUE (child.waitForExit (5000));
        EXPECT_FALSE (child.isRunning());
        EXPECT_EQ (child.exitCode(), c.code);
        EXPECT_FALSE (child.endedBySignal());
    }

    qf::SpawnedProcess missing;
    EXPECT_FALSE (missing.start ({ "/nonexistent/program" }));
    EXPECT_EQ (missing.exitCode(), -1);
}

TEST (SpawnedProcessTest, TheChildInheritsNoDescriptorButTheStandardOnes)
{
    const InheritablePipe open;

    for (const int fd : open.fds)
    {
        SCOPED_TRACE (fd);
        // Descriptors 0 to 2 are meant to reach the child, so a pipe end landing there would prove
        // nothing.
        ASSERT_GT (fd, 2);
        qf::SpawnedProcess child;
        const auto script = "[ -e /proc/$$/fd/" + juce::String (fd) + " ] && exit 1; [ -e /proc/$$/fd/2 ] || exit 2; exit 0";
        ASSERT_TRUE (child.start ({ "/bin/sh", "-c", script }));
        ASSERT_TRUE (child.waitForExit (5000));
        EXPECT_EQ (child.exitCode(), 0) << "1: the descriptor reached the child; 2: standard error did not";
    }
}

TEST (SpawnedProcessTest, SignalsStartFromTheirDefaultsEvenWhenTheStarterBlocksThem)
{
    // A host's thread may block or ignore signals; the child must still be killable by SIGTERM.
    sigset_t blocked, previous;
    sigemptyset (&blocked);
    sigaddset (&blocked, SIGTERM);
    // Blocked and ignored signals both pass through fork and exec, so they must be set before
    // start.
    pthread_sigmask (SIG_BLOCK, &blocked, &previous);
    const auto oldHandler = std::signal (SIGINT, SIG_IGN);

    qf::SpawnedProcess child;
    // The sleep outlasts the 3000 ms wait below, so a child that survives both signals fails
    // there.
    const bool started = child.start ({ "/bin/sh", "-c", "kill -TERM $$; kill -INT $$; sleep 5" });

    // Restored before the assertions, because a failing ASSERT returns and would leave later tests
    // with SIGTERM blocked.
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    std::signal (SIGINT, oldHandler);

    ASSERT_TRUE (started);
    ASSERT_TRUE (child.waitForExit (3000));
    EXPECT_TRUE (child.endedBySignal());
}

TEST (SpawnedProcessTest, KillingOrDestroyingReapsTheChild)
{
    pid_t pid = -1;

    {
        qf::SpawnedProcess child;
        ASSERT_TRUE (child.start ({ "sleep", "30" })); // found on PATH
        // Taken while the child runs, for the /proc check after it is gone.
        pid = child.processId();
        EXPECT_TRUE (child.isRunning());
        EXPECT_FALSE (child.waitForExit (50));

        child.kill();
        EXPECT_FALSE (child.isRunning());
        EXPECT_TRUE (child.endedBySignal());
        EXPECT_FALSE (processExists (pid)) << "a killed child left a zombie";
    }

    {
        qf::SpawnedProcess child;
        ASSERT_TRUE (child.start ({ "sleep", "30" }));
        pid = child.processId();
    }

    EXPECT_FALSE (processExists (pid)) << "the destructor left its child running or unreaped";
}
