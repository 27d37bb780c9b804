#include "TestKit.h"
#include "TestPlugins.h"

#include <juce_audio_utils/juce_audio_utils.h>

// A MIDI clock reaching the standalone app the way its MIDI input delivers it: messages handed
// to the framework's processor player as they arrive, stamped with the time, and placed into the
// audio blocks the player runs. Played in real time, since the player places them by the clock.

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// The audio device the player is started with: only its rate, block size and channels are read.
struct QuietDevice : juce::AudioIODevice
{
    QuietDevice() : AudioIODevice ("Quiet", "Test") {}
    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "L", "R" }; }
    juce::Array<double> getAvailableSampleRates() override { return { rate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

// The standalone app's audio path: the player runs the processor block by block, in time, and
// the MIDI input's messages reach it through the player as they are sent.
struct MidiClockRig
{
    MidiClockRig()
    {
        processor.transport.setEnabled (true);
        EXPECT_TRUE (processor.transport.setSource (qf::Transport::Source::midiClock));
        qftest::installPlugin (processor, 0, std::make_unique<qftest::ConstantPlugin> (std::vector<float> { 0.5f, 0.5f }));
        processor.patterns[0].steps[0] = 0x0000000fu; // the first beat of the bar
        processor.disableNonMainBuses();              // as the standalone app has it
        player.setProcessor (&processor);
        player.audioDeviceAboutToStart (&device);
        started = juce::Time::getMillisecondCounterHiRes();
    }

    ~MidiClockRig()
    {
        player.audioDeviceStopped();
        player.setProcessor (nullptr);
    }

    void send (const juce::MidiMessage& message)
    {
        auto stamped = message;
        stamped.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
        player.handleIncomingMidiMessage (nullptr, stamped);
    }

    // Runs the audio in real time for `seconds`, sending clock pulses at `bpm` when it is given;
    // returns the gate level (the left output) of every block's last sample.
    std::vector<float> run (double seconds, double bpm = 0.0)
    {
        std::vector<float> levels;
        const double pulseSpacing = bpm > 0.0 ? 60000.0 / (bpm * 24.0) : 0.0;
        const double from = juce::Time::getMillisecondCounterHiRes();
        double nextPulse = from;

        for (double due = from; due < from + seconds * 1000.0; due += blockSize * 1000.0 / rate)
        {
            juce::Time::waitForMillisecondCounter ((juce::uint32) due);

            while (pulseSpacing > 0.0 && nextPulse <= juce::Time::getMillisecondCounterHiRes())
            {
                send (juce::MidiMessage::midiClock());
                nextPulse += pulseSpacing;
            }

            float silence[blockSize] {};
            const float* ins[] { silence, silence };
            float left[blockSize], right[blockSize];
            float* outs[] { left, right };
            player.audioDeviceIOCallbackWithContext (ins, 2, outs, 2, blockSize, {});
            levels.push_back (left[blockSize - 1]);
        }

        return levels;
    }

    QuillfernProcessor processor;
    juce::AudioProcessorPlayer player;
    QuietDevice device;
    double started = 0.0;
};
} // namespace

TEST (StandaloneMidiClock, TheMidiInputsClockStartsStopsAndLocatesTheSteps)
{
    MidiClockRig rig;
    rig.run (0.1);
    EXPECT_FALSE (rig.processor.transport.isPlaying()) << "no clock yet";

    // Start and 96 pulses a second: 240 bpm, a beat lasts a quarter of a second.
    rig.send (juce::MidiMessage::midiStart());
    auto levels = rig.run (0.8, 240.0);
    // In real time on a machine that may be busy with other tests, pulses held up by a stall
    // arrive bunched and the tempo of the last beat reads high or low: its exactness is the
    // clock's own test (MidiClockTest), here that the pulses reach it and drive it away from
    // the 120 bpm it starts from.
    EXPECT_TRUE (rig.processor.transport.isPlaying());
    EXPECT_GT (rig.processor.transport.tempo(), 160.0);
    EXPECT_LT (rig.processor.transport.tempo(), 480.0);
    EXPECT_NEAR (rig.processor.transport.position(), 3.2, 0.8);

    // The first beat's steps opened the gate, the next ones closed it.
    EXPECT_GT (*std::max_element (levels.begin(), levels.begin() + 10), 0.49f);
    EXPECT_EQ (levels.back(), 0.0f);

    // Stopped: the steps stop where the clock stopped.
    rig.send (juce::MidiMessage::midiStop());
    rig.run (0.1);
    EXPECT_FALSE (rig.processor.transport.isPlaying());
    const double stoppedAt = rig.processor.transport.position();
    rig.run (0.1, 240.0); // pulses while stopped are not counted
    EXPECT_DOUBLE_EQ (rig.processor.transport.position(), stoppedAt);

    // Located to bar 3 (32 sixteenths) and continued: the bar's first beat plays again.
    rig.send (juce::MidiMessage::songPositionPointer (32));
    rig.send (juce::MidiMessage::midiContinue());
    levels = rig.run (0.15, 240.0);
    EXPECT_TRUE (rig.processor.transport.isPlaying());
    EXPECT_EQ (rig.processor.transport.bar(), 3);
    EXPECT_GT (*std::max_element (levels.begin(), levels.end()), 0.49f);
}
