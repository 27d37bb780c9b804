#include "engine/AlignDelay.h"

namespace qf
{
AlignDelay::~AlignDelay()
{
    delete incoming.exchange (nullptr);
    delete retired.exchange (nullptr);
}

int AlignDelay::ringSizeFor (int maxDelay, int blockSize)
{
    return juce::nextPowerOfTwo (juce::jmax (1, maxDelay) + blockSize);
}

void AlignDelay::prepare (int newBlockSize)
{
    blockSize = juce::jmax (1, newBlockSize);
    delete incoming.exchange (nullptr);
    delete retired.exchange (nullptr);
    active = std::make_unique<Ring> (ringSizeFor (reserved.load(), blockSize));
}

void AlignDelay::reserve (int maxDelay)
{
    if (maxDelay <= reserved.load())
        return;

    reserved.store (maxDelay);

    if (active == nullptr)
        return; // prepare sizes the ring

    // The audio thread holds no retired ring once a new one is offered, so this is the only
    // owner of whatever it finds.
    releaseRetired();
    delete incoming.exchange (new Ring (ringSizeFor (maxDelay, blockSize)));
}

void AlignDelay::releaseRetired()
{
    delete retired.exchange (nullptr);
}

void AlignDelay::adoptIncoming() noexcept
{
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
    retired.store (active.release());
    active.reset (next);
}

void AlignDelay::process (juce::AudioBuffer<float>& buffer, int numSamples, int delay) noexcept
{
    if (active == nullptr)
        return;

    adoptIncoming();

    auto& ring = *active;
    const int mask = ring.size - 1;
    const int n = juce::jmin (numSamples, ring.size);
    const int d = juce::jlimit (0, ring.size - n, delay);
    const int write = ring.writePos;
    const int read = (write - d) & mask;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* samples = buffer.getWritePointer (ch);
        float* ringData = ring.data.getWritePointer (ch);

        const int firstWrite = juce::jmin (n, ring.size - write);
        std::copy (samples, samples + firstWrite, ringData + write);
        std::copy (samples + firstWrite, samples + n, ringData);

        if (d == 0)
            continue; // the output is the input

        const int firstRead = juce::jmin (n, ring.size - read);
        std::copy (ringData + read, ringData + read + firstRead, samples);
        std::copy (ringData, ringData + (n - firstRead), samples + firstRead);
    }

    ring.writePos = (write + n) & mask;
}
} // namespace qf
