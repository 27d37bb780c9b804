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
// A new delay never jumps from one sample to the next: the output cross-fades from the old
// delay to the new over a short fade, reading both from the one ring. A delay the ring holds too
// little history for (one that appears after blocks went by unkept, or longer than what the ring
// held before it grew) waits on the old one until the ring has kept enough, so that a delay
// engaged every block never plays silence or old audio in place of what came in.
//
// A delay that blocks went by without (its lane out of use or out of its group, the chain
// bypassed) holds old audio: used again, it forgets it and starts over from its input as it
// comes, as after a skip, then fades to its delay once the ring has kept enough.
//
// While a delay is zero and settled there its blocks need not go through the ring at all:
// sixteen lanes copying their audio into sixteen rings per block cost more than the rest of
// their own work.
class AlignDelay
{
public:
    static constexpr int numChannels = 2;

    AlignDelay() = default;
    ~AlignDelay();

    // Any thread, not while processing: sizes the ring for `blockSize` samples plus the longest
    // delay reserved so far, and clears it. A change of delay then fades over `fadeSamples`
    // (0: the new delay takes over at once). The first block after preparing takes its delay at
    // once, on a ring of silence, as at the start of a stream.
    void prepare (int blockSize, int fadeSamples = 0);

    // Message thread: makes sure delays up to `maxDelay` samples fit.
    void reserve (int maxDelay);

    // Message thread: frees a ring the audio thread has finished with.
    void releaseRetired();

    // Audio thread, on a prepared delay, first thing in every block: the delay this block wants
    // (clamped to what the ring holds). Returns false when the block need not go through the ring
    // at all: the delay is 0 and settled there, and the block passes as it came. Otherwise the
    // block goes in either by `write`, or by writing it straight to where `beginWrite` points
    // (one block, up to the prepared block size, per channel) and then calling `endWrite`; and
    // it comes out by `read` or `addTo`, unless `passesInput` says it is the input as it came.
    // `block` numbers the caller's blocks one after another: a number that does not follow the
    // last one this delay saw says blocks went by without it. Without one, every block counts.
    bool engage (int delay, int numSamples, juce::uint32 block) noexcept;
    bool engage (int delay, int numSamples) noexcept { return engage (delay, numSamples, lastBlock + 1); }

    void write (const float* const* input, int numSamples) noexcept;
    std::array<float*, numChannels> beginWrite() noexcept;
    void endWrite (int numSamples) noexcept;

    // Audio thread, after the block went in: the block as the delay puts it out, copied into or
    // added to `output`.
    void read (float* const* output, int numSamples) const noexcept;
    void addTo (float* const* output, int numSamples) const noexcept;

    // Audio thread, after engage: this block comes out undelayed, as it went in.
    bool passesInput() const noexcept { return tap == 0 && blockFadeStart >= fadeLength; }

    // Audio thread: delays the first two channels of `buffer` in place by `delay` samples.
    void process (juce::AudioBuffer<float>& buffer, int numSamples, int delay, juce::uint32 block) noexcept;
    void process (juce::AudioBuffer<float>& buffer, int numSamples, int delay) noexcept
    {
        process (buffer, numSamples, delay, lastBlock + 1);
    }

    bool isFading() const noexcept { return fadeDone < fadeLength; }

    // Audio thread, after engage: this whole block comes out at the delay it asked for, neither
    // waiting for history nor fading.
    bool onItsDelay() const noexcept { return tap == wantedTap && blockFadeStart >= fadeLength; }

    // How many samples a change of delay takes to cross-fade at a sample rate: about 15 ms,
    // long enough not to click, short enough to be in time again at once.
    static int fadeLengthFor (double sampleRate) noexcept;

    int getCapacity() const noexcept { return active != nullptr ? capacity : 0; }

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

    // The fade's gain for the new delay at sample `i` of this block (the old one gets 1 minus it).
    float fadeGain (int i) const noexcept { return (float) (blockFadeStart + i + 1) / (float) fadeLength; }
    int fadingSamples (int numSamples) const noexcept { return juce::jlimit (0, numSamples, fadeLength - blockFadeStart); }

    // What the audio thread reads first, the lock last.
    std::unique_ptr<Ring> active;
    bool skipped = false; // audio thread: blocks went by unkept since the last write
    int blockSize = 1;
    int capacity = 0; // audio thread: the longest delay the active ring holds, kept here so that
                      // a delay that does not change never reads the ring's own fields
    int fadeLength = 0;

    // Audio thread: the delay put out (or faded to), the one faded from, and how far the fade
    // has gone (fadeLength when there is none); blockFadeStart is where this block's fade starts.
    int tap = -1;
    int fromTap = 0;
    int fadeDone = 0;
    int blockFadeStart = 0;
    juce::uint32 lastBlock = 0; // audio thread: the number of the last block engaged
    int wantedTap = 0;          // audio thread: the delay the last block asked for, as clamped
    std::atomic<Ring*> incoming { nullptr };
    std::atomic<Ring*> retired { nullptr };
    std::atomic<int> reserved { 0 };
    bool prepared = false;          // under ringLock: the audio thread may replace `active` meanwhile
    juce::CriticalSection ringLock; // prepare, reserve and releaseRetired

    JUCE_DECLARE_NON_COPYABLE (AlignDelay)
};
} // namespace qf
