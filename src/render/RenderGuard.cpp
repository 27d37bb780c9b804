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
std::atomic<int> firstStopSignal { 0 }; // lock-free, so the handler may store it; read by the watchdog
static_assert (std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free && std::atomic<void*>::is_always_lock_free);
char temporaryPath[PATH_MAX] {};

// The lines an armed guard prints, one pair per suspect and one pair for when none is left. arm()
// fills the slot not in use and then switches to it, so a handler never reads a line half written.
struct Line
{
    char bytes[1024] {};
    size_t length = 0;
};

struct ArmedLines
{
    Line crash[qf::RenderGuard::maxSuspects + 1], timeout[qf::RenderGuard::maxSuspects + 1];
    const std::atomic<juce::AudioPluginInstance*>* installed[qf::RenderGuard::maxSuspects] {};
    size_t suspects = 0;
    juce::uint32 deadline = 0;

    // The first suspect still loading, or the line past the suspects.
    size_t current() const
    {
        for (size_t i = 0; i < suspects; ++i)
            if (installed[i] == nullptr || installed[i]->load() == nullptr)
                return i;

        return suspects;
    }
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
    if (firstStopSignal.load() != 0)
    {
        unlink (temporaryPath);
        std::signal (sig, SIG_DFL);
        raise (sig);
        return;
    }

    firstStopSignal.store (sig);
    stopFlag.store (true);
}

extern "C" void onCrash (int sig)
{
    const int slot = armedSlot.load();

    if (slot >= 0)
    {
        unlink (temporaryPath);
        const auto& line = slots[slot].crash[slots[slot].current()];
        writeToStderr (line.bytes, line.length);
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

void setLine (Line& line, const juce::String& text)
{
    const auto bytes = ("quillfern-render: " + text.replaceCharacters ("\r\n", "  ").trim()).toStdString();
    line.length = std::min (bytes.size(), sizeof (line.bytes) - 1);
    std::memcpy (line.bytes, bytes.data(), line.length);
    line.bytes[line.length++] = '\n';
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

int RenderGuard::caughtSignal() const { return firstStopSignal.load(); }

void RenderGuard::arm (const std::vector<Suspect>& suspects, const juce::String& crashText, const juce::String& timeoutText, juce::uint32 deadlineMs)
{
    const int slot = armedSlot.load() == 0 ? 1 : 0;
    auto& lines = slots[slot];
    lines.suspects = std::min (suspects.size(), maxSuspects);

    for (size_t i = 0; i < lines.suspects; ++i)
    {
        setLine (lines.crash[i], suspects[i].name + " " + crashText);
        setLine (lines.timeout[i], suspects[i].name + " " + timeoutText);
        lines.installed[i] = suspects[i].installed;
    }

    setLine (lines.crash[lines.suspects], (lines.suspects > 0 ? "a plugin " : "") + crashText);
    setLine (lines.timeout[lines.suspects], (lines.suspects > 0 ? "a plugin " : "") + timeoutText);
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

        if (const int sig = firstStopSignal.load(); sig != 0)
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
            const auto& line = slots[slot].timeout[slots[slot].current()];
            writeToStderr (line.bytes, line.length);
            _exit (1);
        }
    }
}
} // namespace qf
