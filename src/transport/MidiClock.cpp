#include "transport/MidiClock.h"

namespace qf
{
namespace
{
    constexpr juce::uint8 clockPulse = 0xf8, start = 0xfa, resume = 0xfb, stop = 0xfc, songPosition = 0xf2;

} // namespace

juce::Optional<juce::AudioPlayHead::PositionInfo> MidiClock::nextBlock (const juce::MidiBuffer& midi, int numSamples,
                                                                        double sampleRate)
{
    for (const auto event : midi)
        if (event.samplePosition < numSamples)
            read (event, now + juce::jmax (0, event.samplePosition));

    juce::AudioPlayHead::PositionInfo info;
    info.setPpqPosition (positionAt (now));
    info.setIsPlaying (running && pulsesAreComing (now, sampleRate));
    info.setTimeInSamples (now);
    info.setTimeInSeconds ((double) now / sampleRate);

    if (samplesPerPulse > 0.0)
        info.setBpm (60.0 * sampleRate / (pulsesPerQuarter * samplesPerPulse));

    now += numSamples;
    return info;
}

void MidiClock::read (const juce::MidiMessageMetadata& event, juce::int64 time)
{
    const auto* data = event.data;

    switch (data[0])
    {
        case clockPulse:
            if (running)
                pulse (time);
            break;

        case start:
            running = true;
            lastPulse = -1;
            lastPulseTime = -1;
            firstPulse = 0;
            restartTempo();
            break;

        case resume:
            running = true;
            firstPulse = lastPulse + 1;
            restartTempo();
            break;

        case stop:
            // The next pulse after a Continue plays the one after the last counted.
            running = false;
            lastPulseTime = -1;
            break;

        case songPosition:
            if (event.numBytes >= 3)
            {
                // Counted in sixteenth notes, six pulses each; the next pulse plays it.
                const int sixteenths = (data[1] & 0x7f) | ((data[2] & 0x7f) << 7);
                lastPulse = (juce::int64) sixteenths * 6 - 1;
                lastPulseTime = -1;
                firstPulse = lastPulse + 1;
                restartTempo();
            }
            break;

        default:
            break;
    }
}

void MidiClock::pulse (juce::int64 time)
{
    // The spacing over the last beat of pulses: a pulse early or late by some time moves it by
    // a twenty-fourth of that, and pulses bunched together average out.
    const int size = (int) pulseTimes.size();

    if (pulsesTimed == size)
    {
        oldestTimed = (oldestTimed + 1) % size;
        --pulsesTimed;
    }

    pulseTimes[(size_t) ((oldestTimed + pulsesTimed++) % size)] = time;
    const auto oldest = pulseTimes[(size_t) oldestTimed];

    if (pulsesTimed >= 2 && time > oldest)
        samplesPerPulse = (double) (time - oldest) / (pulsesTimed - 1);

    ++lastPulse;
    lastPulseTime = time;
}

double MidiClock::positionAt (juce::int64 time) const
{
    // Until the next pulse comes, the transport waits where it will play.
    if (lastPulseTime < 0 || samplesPerPulse <= 0.0)
        return (double) (lastPulse + (lastPulseTime < 0 ? 1 : 0)) / pulsesPerQuarter;

    // Between pulses it moves on at their tempo, but never past the next one. A block's messages
    // are read before its start is asked for: a pulse later in the block puts its start that much
    // before the pulse, though never before the pulse the transport started from.
    const double sinceLast = juce::jlimit (-1.0, 1.0, (double) (time - lastPulseTime) / samplesPerPulse);
    return juce::jmax ((double) firstPulse, (double) lastPulse + sinceLast) / pulsesPerQuarter;
}

bool MidiClock::pulsesAreComing (juce::int64 time, double sampleRate) const
{
    // A clock that stops sending pulses without a Stop counts as stopped after half a second,
    // or after three of its own pulses at very slow tempos.
    return lastPulseTime >= 0 && (double) (time - lastPulseTime) < juce::jmax (0.5 * sampleRate, 3.0 * samplesPerPulse);
}
} // namespace qf
