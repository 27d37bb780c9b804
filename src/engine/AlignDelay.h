#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

namespace qf
{
// A two-channel delay that moves whole blocks, for keeping lanes, parallel groups and the dry
// path in time. Its ring starts just big enough for one block and grows on the message thread
// when a longer delay is needed; the audio thread takes the grown ring over at its next block,
// history included, without locking or allocating.
class AlignDelay
{
public:
    static constexpr int numChannels = 2;

    AlignDelay() = default;
    ~AlignDelay();

    // Not while processing: sizes the ring for `blockSize` samples plus the longest delay
    // reserved so far, and clears it.
    void prepare (int blockSize);

    // Message thread: makes sure delays up to `maxDelay` samples fit.
    void reserve (int maxDelay);

    // Message thread: frees a ring the audio thread has finished with.
    void releaseRetired();

    // Audio thread: delays the first two channels of `buffer` in place by `delay` samples
    // (clamped to what the ring holds).
    void process (juce::AudioBuffer<float>& buffer, int numSamples, int delay) noexcept;

    // Audio thread, the same in two halves for when the delayed block goes elsewhere: `write`
    // takes the next block in, then `read` gives that block as it was `delay` samples ago.
    void write (const float* const* input, int numSamples) noexcept;
    void read (float* const* output, int numSamples, int delay) const noexcept;

    int getCapacity() const noexcept { return active != nullptr ? active->size - blockSize : 0; }

private:
    struct Ring
    {
        explicit Ring (int sizeToUse) : size (sizeToUse), data (numChannels, sizeToUse) { data.clear(); }

        int size; // a power of two
        int writePos = 0;
        juce::AudioBuffer<float> data;
    };

    static int ringSizeFor (int maxDelay, int blockSize);
    void adoptIncoming() noexcept;

    int blockSize = 1;
    std::atomic<int> reserved { 0 };
    std::unique_ptr<Ring> active;
    std::atomic<Ring*> incoming { nullptr };
    std::atomic<Ring*> retired { nullptr };

    JUCE_DECLARE_NON_COPYABLE (AlignDelay)
};
} // namespace qf
