#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>

namespace qf
{
// A two-channel delay that moves whole blocks, for keeping lanes, parallel groups and the dry
// path in time. Its ring starts just big enough for one block and grows on the message thread
// when a longer delay is needed; the audio thread takes the grown ring over at its next block,
// history included, without locking or allocating. Preparing, growing and freeing share one
// lock, as hosts may prepare from any thread; the audio thread never takes it.
//
// While a delay is zero its blocks need not go through the ring at all (`skip`): sixteen lanes
// copying their audio into sixteen rings per block cost more than the rest of their own work.
// A delay that appears after blocks went by unkept reads silence for them, as at the start.
class AlignDelay
{
public:
    static constexpr int numChannels = 2;

    AlignDelay() = default;
    ~AlignDelay();

    // Any thread, not while processing: sizes the ring for `blockSize` samples plus the longest
    // delay reserved so far, and clears it.
    void prepare (int blockSize);

    // Message thread: makes sure delays up to `maxDelay` samples fit.
    void reserve (int maxDelay);

    // Message thread: frees a ring the audio thread has finished with.
    void releaseRetired();

    // Audio thread, on a prepared delay. A block goes in either by `write`, or by writing it
    // straight to where `beginWrite` points (one block, up to the prepared block size, per
    // channel) and then calling `endWrite`.
    void write (const float* const* input, int numSamples) noexcept;
    std::array<float*, numChannels> beginWrite() noexcept;
    void endWrite (int numSamples) noexcept;

    // Audio thread: a block went by without being written; what the ring held reads as silence.
    void skip() noexcept;

    // Audio thread: the block just written as it was `delay` samples ago (clamped to what the
    // ring holds), copied into or added to `output`; samples from before a skip are silence.
    void read (float* const* output, int numSamples, int delay) const noexcept;
    void addTo (float* const* output, int numSamples, int delay) const noexcept;

    // Audio thread: delays the first two channels of `buffer` in place by `delay` samples; at a
    // delay of 0 the block is skipped.
    void process (juce::AudioBuffer<float>& buffer, int numSamples, int delay) noexcept;

    int getCapacity() const noexcept { return active != nullptr ? active->size - blockSize : 0; }

private:
    struct Ring
    {
        // Past its end the ring has room for one more block, so that a block is always written
        // in one piece; endWrite moves what overran to the start.
        Ring (int sizeToUse, int overrun) : size (sizeToUse), kept (sizeToUse), data (numChannels, sizeToUse + overrun)
        {
            data.clear();
        }

        int size; // a power of two
        int writePos = 0;
        int kept; // how many of the latest samples are as written: the cleared ring holds silence
        juce::AudioBuffer<float> data;
        Ring* nextRetired = nullptr; // rings the audio thread has finished with form a list
    };

    static void deleteRetired (Ring* first);

    static int ringSizeFor (int maxDelay, int blockSize);
    void adoptIncoming() noexcept;

    template <typename Function>
    int forDelayedBlock (int numSamples, int delay, Function&& function) const noexcept;

    // What the audio thread reads first, the lock last.
    std::unique_ptr<Ring> active;
    bool skipped = false; // audio thread: blocks went by unkept since the last write
    int blockSize = 1;
    std::atomic<Ring*> incoming { nullptr };
    std::atomic<Ring*> retired { nullptr };
    std::atomic<int> reserved { 0 };
    bool prepared = false;          // under ringLock: the audio thread may replace `active` meanwhile
    juce::CriticalSection ringLock; // prepare, reserve and releaseRetired

    JUCE_DECLARE_NON_COPYABLE (AlignDelay)
};
} // namespace qf
