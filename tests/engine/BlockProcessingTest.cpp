#include "TestKit.h"
#include "TestPlugins.h"

using namespace qftest;

namespace
{
juce::MidiBuffer noteOns (std::initializer_list<std::pair<int, int>> notesAndTimes, int velocity = 100)
{
    juce::MidiBuffer midi;
    for (auto [note, time] : notesAndTimes)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), time);
    return midi;
}

void expectChannelsEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels, int offset = 0)
{
    for (int ch = 0; ch < channels; ++ch)
        for (int i = offset; i < a.getNumSamples(); ++i)
            ASSERT_FLOAT_EQ (a.getSample (ch, i), b.getSample (ch, i - offset)) << "channel " << ch << " sample " << i;
}
} // namespace

TEST (BlockProcessing, LongHostBlocksAreSplitAndMidiFollows)
{
    PreparedProcessor p (48000.0, 512);
    p.playHead.set (120.0, 0.0, true);

    auto buffer = makeBuffer (1000, testSignal);
    const auto input = buffer;
    auto midi = noteOns ({ { 62, 100 }, { 61, 700 } });

    p.process (buffer, midi);

    // The second sub-block (488 samples) saw only the note at 700, at time 188.
    ASSERT_EQ (p->subBlockMidi.getNumEvents(), 1);
    const auto event = *p->subBlockMidi.begin();
    EXPECT_EQ (event.samplePosition, 188);
    EXPECT_EQ (event.getMessage().getNoteNumber(), 61);
    EXPECT_EQ (p->currentPattern.load(), 1);

    // Steps ran on across the split: sample 999 is still step 0 (6000 samples per step).
    EXPECT_EQ (p->currentStep.load(), 0);
    EXPECT_EQ (p->samplesInStep[487], 999);

    // With one empty lane and full wet mix the audio passes unchanged.
    expectChannelsEqual (buffer, input, 4);
}

TEST (BlockProcessing, NoteOnsSelectThePatternByPitchClass)
{
    const struct
    {
        std::vector<juce::MidiMessage> messages;
        int pattern;
    } cases[] {
        { { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) }, 0 },
        { { juce::MidiMessage::noteOn (16, 72, (juce::uint8) 1) }, 0 },
        { { juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100) }, 0 },
        { { juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100) }, 1 },
        { { juce::MidiMessage::noteOn (3, 127, (juce::uint8) 100) }, 7 },
        { { juce::MidiMessage::noteOn (1, 65, (juce::uint8) 0) }, 5 }, // velocity 0: unchanged
        { { juce::MidiMessage::noteOff (1, 62) }, 5 },
        { { juce::MidiMessage::controllerEvent (1, 7, 64) }, 5 },
        { { juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), juce::MidiMessage::noteOn (1, 67, (juce::uint8) 90) }, 7 },
    };

    for (const auto& c : cases)
    {
        PreparedProcessor p (48000.0, 256);
        p->currentPattern = 5;
        juce::MidiBuffer midi;
        int time = 10;
        for (const auto& m : c.messages)
            midi.addEvent (m, time++);

        auto buffer = makeBuffer (256, testSignal);
        p.process (buffer, midi);
        EXPECT_EQ (p->currentPattern.load(), c.pattern) << c.messages.front().getDescription();
    }
}

TEST (BlockProcessing, MidiPassesThroughUnchanged)
{
    PreparedProcessor p (48000.0, 128);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 130);
    midi.addEvent (juce::MidiMessage::noteOff (2, 64), 299);
    const juce::uint8 sysex[] = { 0xf0, 0x7d, 0x01, 0x02, 0xf7 };
    midi.addEvent (sysex, 5, 150);
    const auto copy = midi;

    auto buffer = makeBuffer (300, testSignal);
    p.process (buffer, midi);

    ASSERT_EQ (midi.getNumEvents(), copy.getNumEvents());
    for (auto a = midi.begin(), b = copy.begin(); a != midi.end(); ++a, ++b)
    {
        EXPECT_EQ ((*a).samplePosition, (*b).samplePosition);
        ASSERT_EQ ((*a).numBytes, (*b).numBytes);
        EXPECT_EQ (std::memcmp ((*a).data, (*b).data, (size_t) (*a).numBytes), 0);
    }
}

TEST (BlockProcessing, MidiSliceStopsAtItsByteBudget)
{
    PreparedProcessor p (48000.0, 512);
    juce::MidiBuffer midi;

    // 4000 note-ons of 3 bytes count 19 bytes each: only the first 3157 fit in 60000.
    for (int i = 0; i < 4000; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, i < 3157 ? 60 : 61, (juce::uint8) 100), i % 512);

    auto buffer = makeBuffer (512, testSignal);
    p.process (buffer, midi);

    EXPECT_EQ (p->subBlockMidi.getNumEvents(), 3157);
    EXPECT_EQ (p->currentPattern.load(), 0); // the notes past the budget were not seen
}

TEST (BlockProcessing, UnpreparedEmptyOrMonoBlocksPassUnchanged)
{
    {
        QuillfernProcessor p;
        auto buffer = makeBuffer (64, testSignal);
        const auto input = buffer;
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        expectChannelsEqual (buffer, input, 4);
    }
    {
        PreparedProcessor p (48000.0, 64);
        p->setParam ("mix", 0.3f);
        juce::AudioBuffer<float> empty (4, 0);
        p.process (empty);

        // A host that gives fewer channels than the main bus needs: untouched.
        auto mono = makeBuffer (64, testSignal, 1);
        const auto input = mono;
        p.process (mono);
        expectChannelsEqual (mono, input, 1);
    }
}

TEST (BlockProcessing, BypassOutputsTheInputAtTheReportedLatency)
{
    PreparedProcessor p (48000.0, 512);
    p->setParam ("bypass", 1.0f);
    p->setParam ("mix", 0.2f); // bypass ignores the blend
    installPlugin (*p, 0, std::make_unique<FakeInstance> ("Latent", 2, 2, 1000));
    p->timerCallback();
    ASSERT_EQ (p->totalLatency.load(), 1000);

    constexpr int total = 4096;
    const auto input = makeBuffer (total, testSignal);
    juce::AudioBuffer<float> output (4, total);

    for (int pos = 0; pos < total; pos += 512)
    {
        juce::AudioBuffer<float> block (4, 512);
        for (int ch = 0; ch < 4; ++ch)
            block.copyFrom (ch, 0, input, ch, pos, 512);
        p.process (block);
        for (int ch = 0; ch < 4; ++ch)
            output.copyFrom (ch, pos, block, ch, 0, 512);
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
            ASSERT_FLOAT_EQ (output.getSample (ch, i), i < 1000 ? 0.0f : input.getSample (ch, i - 1000)) << ch << " " << i;
}

TEST (BlockProcessing, GlobalBlendModes)
{
    // With a reported latency of 100 samples the chain's output (the undelayed input, since
    // empty lanes pass it) and the dry path separate: an impulse shows the wet gain at 0 and the
    // dry gain at 100.
    const struct
    {
        int mode;
        float mix;
        float wet, dry;
    } cases[] {
        { 0, 0.3f, 0.3f, 0.7f },
        { 0, 1.0f, 1.0f, 0.0f },
        { 0, 0.0f, 0.0f, 1.0f },
        { 1, 0.5f, std::sin (0.25f * juce::MathConstants<float>::pi), std::cos (0.25f * juce::MathConstants<float>::pi) },
        { 1, 1.0f, 1.0f, std::cos (0.5f * juce::MathConstants<float>::pi) },
        { 2, 0.5f, 0.5f, 1.0f },
        { 3, 0.25f, 0.25f, 0.0f },
    };

    for (const auto& c : cases)
    {
        PreparedProcessor p (48000.0, 256);
        p->setParam ("mixMode", (float) c.mode);
        p->setParam ("mix", c.mix);
        p->totalLatency = 100;

        auto buffer = makeBuffer (256, [] (int ch, int i)
                                  { return i == 0 ? (ch == 0 ? 1.0f : -0.5f) : 0.0f; });
        p.process (buffer);

        SCOPED_TRACE ("mode " + std::to_string (c.mode) + " mix " + std::to_string (c.mix));
        EXPECT_NEAR (buffer.getSample (0, 0), c.wet, 1e-6);
        EXPECT_NEAR (buffer.getSample (1, 0), -0.5f * c.wet, 1e-6);
        EXPECT_NEAR (buffer.getSample (0, 100), c.dry, 1e-6);
        EXPECT_NEAR (buffer.getSample (1, 100), -0.5f * c.dry, 1e-6);
        EXPECT_EQ (buffer.getSample (0, 50), 0.0f);
    }
}

TEST (BlockProcessing, ParallelGroupsOutputTheirInputAtTheGroupLatency)
{
    PreparedProcessor p (48000.0, 256);
    p->numLanes = 4;
    p->setParam ("l1_parallel", 1.0f);
    p->setParam ("l2_parallel", 1.0f);
    p->setParam ("l0_parallel", 1.0f); // never consulted for the first lane

    auto input = makeBuffer (256, testSignal);
    auto buffer = input;
    p.process (buffer);
    expectChannelsEqual (buffer, input, 2);

    // The group starting at lane 0 delays its input by its latency, once its delay line has
    // the history and has faded over to it.
    juce::AudioBuffer<float> silence (4, 256);
    silence.clear();
    auto settle = [&]
    {
        for (int b = 0; b < 8; ++b)
        {
            auto quiet = silence;
            p.process (quiet);
        }
    };

    p->lanes[0].groupSamples = 30;
    settle();
    buffer = input;
    p.process (buffer);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 30; i < 256; ++i)
            ASSERT_FLOAT_EQ (buffer.getSample (ch, i), input.getSample (ch, i - 30));

    // Live mode drops the alignment.
    p->setParam ("lowLatency", 1.0f);
    settle();
    buffer = input;
    p.process (buffer);
    expectChannelsEqual (buffer, input, 2);
}

// The lane's plugin halves the signal and delays it by its latency, and every step is on. With
// its lock free the lane gives the plugin's output; with the lock held by the message thread it
// gives its input aligned to that latency, unchanged. The two differ, so a lock the audio thread
// ignored would show.
TEST (BlockProcessing, LaneHeldByTheMessageThreadPassesItsAlignedInput)
{
    constexpr int block = 128, latency = 32;
    PreparedProcessor p (48000.0, block);
    p->numLanes = 2;
    installPlugin (*p, 1, std::make_unique<DelayPlugin> (latency, 0.5f));
    lightEveryStep (*p);
    p.playHead.set (120.0, 0.0, true);
    p->timerCallback();
    ASSERT_EQ (p->getLatencySamples(), latency);

    // One continuous signal across the blocks; x (t) is its sample at host time t.
    auto x = [] (int ch, int t)
    { return testSignal (ch, t); };

    auto runBlock = [&] (int index)
    {
        auto buffer = makeBuffer (block, [&] (int ch, int i)
                                  { return x (ch, index * block + i); });
        p.process (buffer);
        return buffer;
    };

    auto expectBlock = [&] (const juce::AudioBuffer<float>& out, int index, float gain)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_NEAR (out.getSample (ch, i), gain * x (ch, index * block + i - latency), 1e-6f)
                    << "block " << index << ", channel " << ch << ", sample " << i;
    };

    for (int index = 0; index < 4; ++index) // the 3 ms attack opens the gate fully
        runBlock (index);

    expectBlock (runBlock (4), 4, 0.5f);

    const qf::LaneLock::ScopedLockType held (p->lanes[1].lock);
    expectBlock (runBlock (5), 5, 1.0f);
}
