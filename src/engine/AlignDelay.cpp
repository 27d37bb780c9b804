#include "engine/AlignDelay.h"

#include "engine/SampleLoops.h"

#include <utility>

namespace qf
{
AlignDelay::~AlignDelay()
{
    delete incoming.exchange (nullptr);
    deleteRetired (retired.exchange (nullptr));
}

void AlignDelay::deleteRetired (Ring* first)
{
    while (first != nullptr)
        delete std::exchange (first, first->nextRetired);
}

int AlignDelay::ringSizeFor (int maxDelay, int blockSize)
{
    return juce::nextPowerOfTwo (juce::jmax (1, maxDelay) + blockSize);
}

int AlignDelay::fadeLengthFor (double sampleRate) noexcept
{
    return juce::jmax (1, juce::roundToInt (0.015 * sampleRate));
}

void AlignDelay::prepare (int newBlockSize, int fadeSamples)
{
    const juce::ScopedLock sl (ringLock);
    blockSize = juce::jmax (1, newBlockSize);
    fadeLength = juce::jmax (0, fadeSamples);
    tap = -1;
    fromTap = 0;
    fadeDone = fadeLength;
    blockFadeStart = fadeLength;
    delete incoming.exchange (nullptr);
    deleteRetired (retired.exchange (nullptr));
    active = std::make_unique<Ring> (ringSizeFor (reserved.load(), blockSize), blockSize);
    capacity = active->size - blockSize;
    skipped = false;
    prepared = true;
}

void AlignDelay::reserve (int maxDelay)
{
    // Under the lock a ring is made for the block size in force: one made for the size before
    // a preparation elsewhere would be too short for the blocks after it.
    const juce::ScopedLock sl (ringLock);

    if (maxDelay <= reserved.load())
        return;

    reserved.store (maxDelay);

    if (! prepared)
        return; // prepare sizes the ring

    delete incoming.exchange (new Ring (ringSizeFor (maxDelay, blockSize), blockSize));
}

void AlignDelay::releaseRetired()
{
    const juce::ScopedLock sl (ringLock);
    deleteRetired (retired.exchange (nullptr, std::memory_order_acquire));
}

void AlignDelay::adoptIncoming() noexcept
{
    // Looking first keeps the usual case, nothing offered, free of a locked exchange.
    if (incoming.load (std::memory_order_acquire) == nullptr)
        return;

    auto* next = incoming.exchange (nullptr);

    if (next == nullptr)
        return;

    // Carry the history over: the old ring, oldest sample first, ends right before the new
    // write position.
    const int oldSize = active->size;
    const int start = active->writePos;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        next->data.copyFrom (ch, 0, active->data, ch, start, oldSize - start);
        next->data.copyFrom (ch, oldSize - start, active->data, ch, 0, start);
    }

    next->writePos = oldSize & (next->size - 1);
    next->kept = active->kept;

    // Onto the retired list, which the message thread may be emptying meanwhile.
    auto* old = active.release();
    old->nextRetired = retired.load (std::memory_order_relaxed);

    while (! retired.compare_exchange_weak (old->nextRetired, old, std::memory_order_release, std::memory_order_relaxed))
    {
    }

    active.reset (next);
    capacity = next->size - blockSize;
}

bool AlignDelay::engage (int delay, int numSamples, juce::uint32 block) noexcept
{
    if (active == nullptr)
        return false;

    adoptIncoming();

    // Blocks went by without this delay: what the ring holds is old. It puts out its input as it
    // comes, which needs no history, until the ring has kept enough for the delay again.
    if (tap >= 0 && block != lastBlock + 1)
    {
        skipped = true;
        tap = fromTap = 0;
        fadeDone = fadeLength;
    }

    lastBlock = block;

    const int n = juce::jlimit (0, blockSize, numSamples);
    const int wanted = juce::jlimit (0, capacity, delay);
    wantedTap = wanted;

    if (tap < 0)
    {
        tap = fromTap = wanted;
        fadeDone = fadeLength;
    }
    else if (wanted != tap && ! isFading())
    {
        // A change that arrives during a fade waits for it to end: one fade at a time reads
        // two taps, never three. One that the ring holds too little history for waits too,
        // until it does: what it will hold once this block is in, after a skip this block alone.
        const int keptAfter = juce::jmin (active->size, (skipped ? 0 : active->kept) + n);

        if (wanted + n <= keptAfter)
        {
            fromTap = tap;
            tap = wanted;
            fadeDone = 0;
        }
    }

    blockFadeStart = fadeDone;
    fadeDone = juce::jmin (fadeLength, fadeDone + n);

    if (wanted == 0 && passesInput())
    {
        // Marked here and applied at the next write, so that a lane at zero latency does not
        // touch its ring, out on the heap, every block.
        skipped = true;
        return false;
    }

    return true;
}

void AlignDelay::write (const float* const* input, int numSamples) noexcept
{
    if (active == nullptr)
        return;

    const auto block = beginWrite();
    const int n = juce::jlimit (0, blockSize, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        std::copy (input[ch], input[ch] + n, block[(size_t) ch]);

    endWrite (n);
}

std::array<float*, AlignDelay::numChannels> AlignDelay::beginWrite() noexcept
{
    jassert (active != nullptr);

    if (std::exchange (skipped, false))
        active->kept = 0;

    return { active->data.getWritePointer (0, active->writePos), active->data.getWritePointer (1, active->writePos) };
}

void AlignDelay::endWrite (int numSamples) noexcept
{
    auto& ring = *active;
    const int n = juce::jlimit (0, blockSize, numSamples);
    const int overran = ring.writePos + n - ring.size;

    if (overran > 0)
        for (int ch = 0; ch < numChannels; ++ch)
            ring.data.copyFrom (ch, 0, ring.data, ch, ring.size, overran);

    ring.writePos = (ring.writePos + n) & (ring.size - 1);
    ring.kept = juce::jmin (ring.size, ring.kept + n);
}

// Calls function (channel, ringData, offset into the block, count) for the one or two pieces the
// kept part of the delayed block lies in, and returns how many samples lead it: those from
// before the ring's kept history.
template <typename Function>
int AlignDelay::forDelayedBlock (int numSamples, int delay, Function&& function) const noexcept
{
    if (active == nullptr)
        return 0;

    const auto& ring = *active;
    const int n = juce::jlimit (0, blockSize, numSamples);
    const int d = juce::jlimit (0, ring.size - n, delay);
    const int unkept = juce::jlimit (0, n, n + d - ring.kept);
    const int start = (ring.writePos - n - d + unkept) & (ring.size - 1);
    const int first = juce::jmin (n - unkept, ring.size - start);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* ringData = ring.data.getReadPointer (ch);
        function (ch, ringData + start, unkept, first);
        function (ch, ringData, unkept + first, n - unkept - first);
    }

    return unkept;
}

void AlignDelay::read (float* const* output, int numSamples) const noexcept
{
    const int unkept = forDelayedBlock (numSamples, tap, [output] (int ch, const float* from, int offset, int count)
                                        { std::copy (from, from + count, output[ch] + offset); });

    for (int ch = 0; ch < numChannels; ++ch)
        std::fill (output[ch], output[ch] + unkept, 0.0f);

    const int fading = fadingSamples (numSamples);

    if (fading == 0)
        return;

    // out = old + g * (new - old), with g rising towards 1 through the fade, which covers the
    // block's first `fading` samples: a block that long, that much further back.
    forDelayedBlock (fading, fromTap + numSamples - fading, [this, output] (int ch, const float* from, int offset, int count)
                     {
                         float* out = output[ch];

                         for (int i = offset; i < offset + count; ++i)
                         {
                             const float old = from[i - offset];
                             out[i] = old + fadeGain (i) * (out[i] - old);
                         } });
}

void AlignDelay::addTo (float* const* output, int numSamples) const noexcept
{
    const int fading = fadingSamples (numSamples);

    if (fading == 0)
    {
        forDelayedBlock (numSamples, tap, [output] (int ch, const float* from, int offset, int count)
                         { qf::loops::add (output[ch] + offset, from, count); });
        return;
    }

    forDelayedBlock (numSamples, tap, [this, output, fading] (int ch, const float* from, int offset, int count)
                     {
                         float* out = output[ch];

                         for (int i = offset; i < offset + count; ++i)
                             out[i] += (i < fading ? fadeGain (i) : 1.0f) * from[i - offset]; });

    forDelayedBlock (fading, fromTap + numSamples - fading, [this, output] (int ch, const float* from, int offset, int count)
                     {
                         float* out = output[ch];

                         for (int i = offset; i < offset + count; ++i)
                             out[i] += (1.0f - fadeGain (i)) * from[i - offset]; });
}

void AlignDelay::process (juce::AudioBuffer<float>& buffer, int numSamples, int delay, juce::uint32 block) noexcept
{
    if (! engage (delay, numSamples, block))
        return;

    write (buffer.getArrayOfReadPointers(), numSamples);

    if (! passesInput())
        read (buffer.getArrayOfWritePointers(), numSamples);
}
} // namespace qf
