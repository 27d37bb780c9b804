/*
 * Picks the clock for each block and passes requests and readings between two threads through
 * atomics. play() and stop() command the JACK server directly or leave a request in `ask`, which
 * waits until ownClock() next runs. nextBlock() falls back to ownClock() when the chosen source
 * gives no position, then show() stores the result for the editor.
 */
#include "transport/Transport.h"

#include <cmath>

namespace qf
{
bool Transport::setSource (Source newSource)
{
    if (newSource == Source::jack && ! jack.connect())
        return false;

    sourceIndex.store ((int) newSource);
    return true;
}

void Transport::play()
{
    // A MIDI clock is played and stopped by whatever sends it; an ask kept for later would set
    // Quillfern's own clock going once it is chosen again.
    if (source() == Source::midiClock)
        return;

    if (source() == Source::jack && jack.isConnected())
        jack.start();
    else
        ask.store (toPlay);
}

void Transport::stop()
{
    if (source() == Source::midiClock)
        return;

    if (source() == Source::jack && jack.isConnected())
    {
        // `isPlaying` tells what the last block played, so two stops before the next block both
        // halt the server and neither rewinds.
        if (isPlaying())
            jack.stop();
        else
            jack.rewind();
    }
    else
    {
        // One slot holds the request, so a newer one replaces any the audio thread has not yet
        // taken.
        ask.store (toStop);
    }
}

void Transport::togglePlaying()
{
    if (isPlaying())
        stop();
    else
        play();
}

void Transport::setTempo (double bpm) noexcept
{
    // A NaN would pass through jlimit, whose comparisons it fails, and then spread into
    // `ownQuarters`.
    if (std::isfinite (bpm))
        ownBpm.store (juce::jlimit (minTempo, maxTempo, bpm));
}

juce::Optional<juce::AudioPlayHead::PositionInfo> Transport::nextBlock (const juce::MidiBuffer& midi, int numSamples,
                                                                        double sampleRate)
{
    // The MIDI clock is followed whichever clock plays, so that it is in step when chosen.
    const auto clock = midiClock.nextBlock (midi, numSamples, sampleRate);
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    bool fromSource = false;

    if (source() == Source::midiClock)
    {
        position = clock;
        // MidiClock gives a tempo only once two pulses have set their spacing; until then show()
        // falls back to ownTempo().
        fromSource = clock->getBpm().hasValue();
    }
    else if (source() == Source::jack)
    {
        position = jack.position (ownTempo(), fromSource);
    }

    if (! position.hasValue())
        position = ownClock (numSamples, sampleRate);

    sourceTempo.store (fromSource);
    show (position);
    return position;
}

juce::AudioPlayHead::PositionInfo Transport::ownClock (int numSamples, double sampleRate)
{
    switch (ask.exchange (nothing))
    {
        case toPlay:
            ownClockRolling = true;
            break;
        case toStop:
            // Tested before the flag is cleared: a stop while rolling keeps the place, one while
            // already stopped goes back to 0.
            if (! ownClockRolling)
                ownQuarters = 0.0;
            ownClockRolling = false;
            break;
        default:
            break;
    }

    const double bpm = ownTempo();
    const double bars = std::floor (ownQuarters / 4.0);

    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (bpm);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
    info.setPpqPosition (ownQuarters);
    info.setPpqPositionOfLastBarStart (bars * 4.0);
    info.setBarCount ((juce::int64) bars);
    info.setIsPlaying (ownClockRolling);
    info.setTimeInSamples (ownSamples);
    info.setTimeInSeconds ((double) ownSamples / sampleRate);

    // Moves on only after `info` is filled, so that it describes the block's start: 480 samples at
    // 120 and 48 kHz add 0.02 quarter notes.
    if (ownClockRolling)
    {
        ownQuarters += numSamples * bpm / (60.0 * sampleRate);
        ownSamples += numSamples;
    }

    return info;
}

void Transport::show (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position)
{
    playing.store (position->getIsPlaying() && position->getPpqPosition().hasValue());
    playedBpm.store (position->getBpm().orFallback (ownTempo()));
    const double quarters = position->getPpqPosition().orFallback (0.0);
    playedQuarters.store (quarters);

    // Bar and beat as a musician counts them, from 1, in the beats of the time signature.
    const auto signature = position->getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature {});
    // In 6/8 a beat is 0.5 and a bar 3 quarter notes, so 7.75 lies in bar 2 counted from 0, which
    // starts at 6, and shows as bar 3, beat 4.
    const double beatLength = 4.0 / juce::jmax (1, signature.denominator);
    const double barLength = beatLength * juce::jmax (1, signature.numerator);
    const double barStart = position->getPpqPositionOfLastBarStart().orFallback (std::floor (quarters / barLength) * barLength);
    const double bars = position->getBarCount().hasValue() ? (double) *position->getBarCount() : std::floor (quarters / barLength);
    // Limited before the cast, as converting a double outside int's range is undefined.
    playedBar.store ((int) juce::jlimit (-1.0e9, 1.0e9, bars) + 1);
    playedBeat.store (juce::jlimit (1, 1024, (int) std::floor ((quarters - barStart) / beatLength) + 1));
}
} // namespace qf
