#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace qf
{
// Follows a MIDI clock: 24 pulses a quarter note, Start, Stop, Continue and Song Position
// Pointer. The position is locked to the pulses counted, and moves on between two of them at
// the tempo the pulses have kept over the last beat, so that pulses arriving a little early or
// late, or several at once, do not make the steps waver. Audio thread only; it never allocates.
class MidiClock
{
public:
    static constexpr int pulsesPerQuarter = 24;

    // Reads the block's clock messages, then says where the transport stands at the block's start.
    juce::Optional<juce::AudioPlayHead::PositionInfo> nextBlock (const juce::MidiBuffer& midi, int numSamples, double sampleRate);

    void reset() { *this = {}; }

private:
    void read (const juce::MidiMessageMetadata& event, juce::int64 time);
    void pulse (juce::int64 time);
    void restartTempo() noexcept { pulsesTimed = 0; }
    double positionAt (juce::int64 time) const;
    bool pulsesAreComing (juce::int64 time, double sampleRate) const;

    juce::int64 now = 0;                                         // samples since the first block, at the current block's start
    juce::int64 lastPulse = -1;                                  // the last pulse counted in the song: pulse k plays at k / 24 quarter notes
    juce::int64 lastPulseTime = -1;                              // when it came, or -1 while none has come since Start, Continue or a locate
    juce::int64 firstPulse = 0;                                  // the pulse the transport last started or continued from
    double samplesPerPulse = 0.0;                                // the pulses' spacing over the last beat; 0 until two have come
    std::array<juce::int64, pulsesPerQuarter + 1> pulseTimes {}; // the last beat's pulses, oldest first from `oldestTimed`
    int pulsesTimed = 0, oldestTimed = 0;
    bool running = false;
};
} // namespace qf
