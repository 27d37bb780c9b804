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
    write (buffer.getArrayOfReadPointers(), numSamples);

    if (delay > 0)
        read (buffer.getArrayOfWritePointers(), numSamples, delay);
}

void AlignDelay::write (const float* const* input, int numSamples) noexcept
{
    if (active == nullptr)
        return;

    adoptIncoming();

    auto& ring = *active;
    const int n = juce::jmin (numSamples, ring.size);
    const int write = ring.writePos;
    const int firstWrite = juce::jmin (n, ring.size - write);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* ringData = ring.data.getWritePointer (ch);
        std::copy (input[ch], input[ch] + firstWrite, ringData + write);
        std::copy (input[ch] + firstWrite, input[ch] + n, ringData);
    }

    ring.writePos = (write + n) & (ring.size - 1);
}

void AlignDelay::read (float* const* output, int numSamples, int delay) const noexcept
{
    if (active == nullptr)
        return;

    const auto& ring = *active;
    const int n = juce::jmin (numSamples, ring.size);
    const int d = juce::jlimit (0, ring.size - n, delay);
    const int read = (ring.writePos - n - d) & (ring.size - 1);
    const int firstRead = juce::jmin (n, ring.size - read);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* ringData = ring.data.getReadPointer (ch);
        std::copy (ringData + read, ringData + read + firstRead, output[ch]);
        std::copy (ringData, ringData + (n - firstRead), output[ch] + firstRead);
    }
}
} // namespace qf
