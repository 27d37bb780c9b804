#include "render/RenderGuard.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace
{
// What the handlers read. They run on whatever thread the signal reaches, so everything here is
// plain bytes or a lock-free atomic, prepared before the handler can need it.
std::atomic<bool> stopFlag { false };
volatile std::sig_atomic_t firstStopSignal = 0;
char temporaryPath[PATH_MAX] {};

// The lines an armed guard prints. arm() fills the slot not in use and then switches to it, so
// a handler never reads a line half written.
struct ArmedLines
{
    char crash[2048] {};
    size_t crashLength = 0;
    char timeout[2048] {};
    size_t timeoutLength = 0;
    juce::uint32 deadline = 0;
};

ArmedLines slots[2];
std::atomic<int> armedSlot { -1 };

constexpr int crashSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
struct sigaction previousCrashActions[std::size (crashSignals)];
bool crashHandlersInstalled = false;

void writeToStderr (const char* bytes, size_t length)
{
    while (length > 0)
    {
        const auto written = ::write (STDERR_FILENO, bytes, length);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return;

        bytes += written;
        length -= (size_t) written;
    }
}

extern "C" void onStopSignal (int sig)
{
    // A second signal: the user insists, so the process ends now.
    if (firstStopSignal != 0)
    {
        unlink (temporaryPath);
        std::signal (sig, SIG_DFL);
        raise (sig);
        return;
    }

    firstStopSignal = sig;
    stopFlag.store (true);
}

extern "C" void onCrash (int sig)
{
    const int slot = armedSlot.load();

    if (slot >= 0)
    {
        unlink (temporaryPath);
        writeToStderr (slots[slot].crash, slots[slot].crashLength);
        _exit (1);
    }

    // Not armed (any more): the crash goes on as it would have. The handler was reset on entry,
    // so the signal, delivered again once this returns, takes its default action.
    raise (sig);
}

// Leaves a signal ignored when the process was started that way (nohup, a background job).
void catchStopSignals()
{
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
    {
        struct sigaction previous;
        sigaction (sig, nullptr, &previous);

        if (previous.sa_handler == SIG_IGN)
            continue;

        struct sigaction action;
        std::memset (&action, 0, sizeof (action));
        action.sa_handler = onStopSignal;
        sigemptyset (&action.sa_mask);
        sigaction (sig, &action, nullptr);
    }
}

size_t copyLine (char* into, size_t room, const juce::String& line)
{
    const auto text = ("quillfern-render: " + line.replaceCharacters ("\r\n", "  ")).toStdString();
    const auto length = std::min (text.size(), room - 2);
    std::memcpy (into, text.data(), length);
    into[length] = '\n';
    into[length + 1] = 0;
    return length + 1;
}
} // namespace

namespace qf
{
RenderGuard::RenderGuard()
{
    catchStopSignals();
    watchdog = std::thread ([this]
                            { watch(); });
}

RenderGuard::~RenderGuard()
{
    disarm();
    quit.store (true);
    watchdog.join();
}

void RenderGuard::setTemporaryFile (const juce::File& file)
{
    std::strncpy (temporaryPath, file.getFullPathName().toRawUTF8(), sizeof (temporaryPath) - 1);
}

const std::atomic<bool>& RenderGuard::stopRequested() const { return stopFlag; }

int RenderGuard::caughtSignal() const { return firstStopSignal; }

void RenderGuard::arm (const juce::String& crashLine, const juce::String& timeoutLine, juce::uint32 deadlineMs)
{
    const int slot = armedSlot.load() == 0 ? 1 : 0;
    auto& lines = slots[slot];
    lines.crashLength = copyLine (lines.crash, sizeof (lines.crash), crashLine);
    lines.timeoutLength = copyLine (lines.timeout, sizeof (lines.timeout), timeoutLine);
    lines.deadline = deadlineMs;
    armedSlot.store (slot);

    if (crashHandlersInstalled)
        return;

    // The handlers before these (a sanitizer's, say) come back when the guard is disarmed.
    for (size_t i = 0; i < std::size (crashSignals); ++i)
    {
        struct sigaction action;
        std::memset (&action, 0, sizeof (action));
        action.sa_handler = onCrash;
        action.sa_flags = static_cast<int> (SA_RESETHAND);
        sigemptyset (&action.sa_mask);
        sigaction (crashSignals[i], &action, &previousCrashActions[i]);
    }

    crashHandlersInstalled = true;
}

void RenderGuard::disarm()
{
    armedSlot.store (-1);

    if (! crashHandlersInstalled)
        return;

    for (size_t i = 0; i < std::size (crashSignals); ++i)
        sigaction (crashSignals[i], &previousCrashActions[i], nullptr);

    crashHandlersInstalled = false;
}

void RenderGuard::watch()
{
    juce::uint32 stopSeenAt = 0;

    while (! quit.load())
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        const auto now = juce::Time::getMillisecondCounter();

        if (const int sig = firstStopSignal; sig != 0)
        {
            if (stopSeenAt == 0)
                stopSeenAt = now;
            else if (now - stopSeenAt > (juce::uint32) stopGraceMs)
            {
                // The render did not wind down: whatever holds it, the process ends here.
                unlink (temporaryPath);
                std::signal (sig, SIG_DFL);
                kill (getpid(), sig);
            }
        }

        if (const int slot = armedSlot.load(); slot >= 0 && slots[slot].deadline != 0 && (juce::int32) (now - slots[slot].deadline) > 0)
        {
            unlink (temporaryPath);
            writeToStderr (slots[slot].timeout, slots[slot].timeoutLength);
            _exit (1);
        }
    }
}
} // namespace qf
