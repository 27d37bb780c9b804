#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace qf
{
// The lock around a lane's plugin: the audio thread only try-locks it, once per lane and block;
// the message thread spins on it around brief hand-overs. Unlike juce::SpinLock it releases
// with a plain release store, where a sequentially consistent one costs a locked instruction,
// which sixteen lanes pay every block.
class LaneLock
{
public:
    bool tryEnter() const noexcept
    {
        return ! locked.load (std::memory_order_relaxed) && ! locked.exchange (true, std::memory_order_acquire);
    }

    void enter() const noexcept
    {
        for (int spins = 0; ! tryEnter(); ++spins)
            if (spins >= 20)
                juce::Thread::yield();
    }

    void exit() const noexcept { locked.store (false, std::memory_order_release); }

    using ScopedLockType = juce::GenericScopedLock<LaneLock>;
    using ScopedTryLockType = juce::GenericScopedTryLock<LaneLock>;

private:
    mutable std::atomic<bool> locked { false };
};
} // namespace qf
