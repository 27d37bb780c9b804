#pragma once

#include "transport/JackTransport.h"
#include "transport/MidiClock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace qf
{
// The standalone app's own transport, which the steps play from where no host gives a position.
// Its clock is Quillfern's own (play, stop, a tempo), a JACK server's transport or a MIDI clock
// arriving with the app's MIDI input. The plugin builds leave it switched off and follow their
// host's play head.
//
// The message thread asks (play, stop, tempo, source) through atomics; the audio thread takes
// the asks at the start of each block and says what it played for the editor to show.
class Transport
{
public:
    enum class Source
    {
        internal,
        jack,
        midiClock
    };

    static constexpr double minTempo = 20.0, maxTempo = 999.0, defaultTempo = 120.0;

    // Message thread ------------------------------------------------------------------------
    void setEnabled (bool shouldBeOn) noexcept { enabled.store (shouldBeOn); }
    bool isEnabled() const noexcept { return enabled.load(); }

    // JACK needs a running server, which is then asked to connect; false, with the source as it
    // was, when there is none.
    bool setSource (Source);
    Source source() const noexcept { return (Source) sourceIndex.load(); }
    bool canUseJack() { return jack.connect(); }

    // Play and stop drive Quillfern's own clock, or the JACK server's transport; a MIDI clock is
    // started and stopped by whatever sends it. Stopping when already stopped goes back to the
    // start.
    void play();
    void stop();
    void togglePlaying();

    // Quillfern's own tempo, in quarter notes per minute, kept from 20 to 999.
    void setTempo (double bpm) noexcept;
    double ownTempo() const noexcept { return ownBpm.load(); }
    // True while the tempo the steps play at comes from the clock's source, not from setTempo.
    bool tempoComesFromSource() const noexcept { return sourceTempo.load(); }

    // What the audio thread last played, for the editor.
    bool isPlaying() const noexcept { return playing.load(); }
    double tempo() const noexcept { return playedBpm.load(); }
    double position() const noexcept { return playedQuarters.load(); } // quarter notes at the last block's start
    int bar() const noexcept { return playedBar.load(); }              // counted from 1
    int beat() const noexcept { return playedBeat.load(); }            // within the bar, from 1

    // Audio thread --------------------------------------------------------------------------
    // Where the transport stands as a block of `numSamples` begins; then it moves past the block.
    juce::Optional<juce::AudioPlayHead::PositionInfo> nextBlock (const juce::MidiBuffer& midi, int numSamples, double sampleRate);

private:
    enum Ask
    {
        nothing,
        toPlay,
        toStop
    };

    juce::AudioPlayHead::PositionInfo ownClock (int numSamples, double sampleRate);
    void show (const juce::Optional<juce::AudioPlayHead::PositionInfo>&);

    std::atomic<bool> enabled { false };
    std::atomic<int> sourceIndex { (int) Source::internal };
    std::atomic<int> ask { nothing };
    std::atomic<double> ownBpm { defaultTempo };

    // What was played, for the editor.
    std::atomic<bool> playing { false }, sourceTempo { false };
    std::atomic<double> playedBpm { defaultTempo }, playedQuarters { 0.0 };
    std::atomic<int> playedBar { 1 }, playedBeat { 1 };

    // The audio thread's own.
    bool ownClockRolling = false;
    double ownQuarters = 0.0;
    juce::int64 ownSamples = 0;
    MidiClock midiClock;
    JackTransport jack;
};
} // namespace qf
