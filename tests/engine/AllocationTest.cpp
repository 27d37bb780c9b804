#include "AllocationCounting.h"
#include "TestKit.h"

#include <functional>

namespace
{
using AllocationCounter = qftest::heap::Counter;
} // namespace

using namespace qftest;

TEST (Allocation, CounterSeesAllocations)
{
    AllocationCounter counter;
    auto* p = new int (3);
    delete p;
    // The pair gives one allocation and one release: count() leaves the delete out.
    EXPECT_EQ (counter.count(), 1);
    EXPECT_EQ (counter.get().releases(), 1);
}

// JUCE's containers grow with malloc and realloc, which operator new never sees.
TEST (Allocation, CounterSeesMallocFamilyGrowth)
{
#if ! QF_COUNTS_MALLOC
    GTEST_SKIP() << "the sanitizer runtime owns malloc in this build";
#else
    // Made before the counter, so that only the growth in the loop is counted.
    juce::MidiBuffer midi;
    AllocationCounter counter;

    for (int i = 0; i < 1000; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), i);

    EXPECT_EQ (counter.get().news, 0);
    EXPECT_GT (counter.get().mallocs, 0);
#endif
}

TEST (Allocation, ProcessBlockNeverAllocates)
{
    PreparedProcessor p (48000.0, 256);
    p->numLanes = 5;
    p->setParam ("l2_parallel", 1.0f);
    p->setParam ("l3_parallel", 1.0f);
    p->setParam ("mixMode", 1.0f);
    p->setParam ("mix", 0.7f);
    p->setParam ("swing", 0.6f);
    p->setParam ("loopStart", 9.0f);
    p->setParam ("loopEnd", 3.0f);
    installPlugin (*p, 1, std::make_unique<FakeInstance> ("fx", 2, 6, 64));
    installPlugin (*p, 3, std::make_unique<FakeInstance> ("wide", 40, 40));
    p->patterns[0].steps[1] = 0x0f0f0f0fu;
    p->timerCallback();

    juce::MidiBuffer midi;
    for (int i = 0; i < 200; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1 + i % 16, 36 + i % 48, (juce::uint8) 100), (i * 7) % 1000);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 999);

    auto buffer = makeBuffer (1000, testSignal);
    p.playHead.set (128.0, -0.5, true);

    // Blocks longer than the prepared size, a stopped transport, bypass and Live mode, and the
    // standalone app's own transport, its own clock or a MIDI clock, all run without touching
    // the heap.
    const std::function<void()> variations[] {
        [] {},
        [&]
        { p.playHead.info.setIsPlaying (false); },
        [&]
        { p->setParam ("lowLatency", 1.0f); },
        [&]
        { p->setParam ("bypass", 1.0f); },
        [&]
        {
            p->setParam ("bypass", 0.0f);
            p->transport.setEnabled (true);
            p->transport.play();
        },
        [&]
        {
            p->transport.setSource (qf::Transport::Source::midiClock);
            midi.addEvent (juce::MidiMessage::midiStart(), 0);
            for (int i = 0; i < 1000; i += 20)
                midi.addEvent (juce::MidiMessage::midiClock(), i);
        },
    };

    for (const auto& vary : variations)
    {
        vary();
        p.process (buffer, midi); // warm up

        AllocationCounter counter;
        for (int block = 0; block < 20; ++block)
            p.process (buffer, midi);

        EXPECT_EQ (counter.count(), 0);
    }
}

TEST (Allocation, HostedPluginsInEveryStepsModeNeverAllocate)
{
    PreparedProcessor p (48000.0, 256);
    p->numLanes = 4;
    p->showWarning = [] (const juce::String& message)
    { ADD_FAILURE() << message; };

    // A compressor cutting on steps, a latent limiter gating its input, a parallel pair switched
    // on and off by the steps.
    const char* bundles[] = { "/usr/lib/vst3/ZamComp.vst3", "/usr/lib/vst3/ZaMaximX2.vst3",
                              "/usr/lib/vst3/ZamComp.vst3", "/usr/lib/vst3/ZaMaximX2.vst3" };

    for (int lane = 0; lane < 4; ++lane)
    {
        ASSERT_TRUE (loadAndWait (*p, lane, describeBundle (bundles[lane]))) << bundles[lane];
        p->patterns[0].steps[(size_t) lane] = 0x33333333u << lane;
        p->patterns[0].starts[(size_t) lane] = 0x11111111u;
    }

    p->setParam ("l1_send", 1.0f);
    p->setParam ("l2_pluginGate", 1.0f);
    p->setParam ("l3_pluginGate", 1.0f);
    p->setParam ("l3_parallel", 1.0f);
    p->setParam ("l0_modSrc", 2.0f);
    p->setParam ("l3_modSrc", 7.0f);
    p->timerCallback();
    ASSERT_EQ (p->getLatencySamples(), 960);

    juce::MidiBuffer midi;
    for (int i = 0; i < 50; ++i)
        midi.addEvent (i % 2 == 0 ? juce::MidiMessage::noteOn (1, 40 + i, (juce::uint8) 90) : juce::MidiMessage::noteOff (1, 39 + i), i * 19);

    auto buffer = makeBuffer (1000, testSignal);
    double ppq = 0.0;

    auto run = [&] (int blocks)
    {
        for (int block = 0; block < blocks; ++block)
        {
            p.playHead.info.setPpqPosition (ppq);
            p.process (buffer, midi);
            ppq += 1000 * 120.0 / (60.0 * 48000.0);
        }
    };

    p.playHead.set (120.0, 0.0, true);
    run (5); // warm up: first calls into each plugin may set things up

    {
        AllocationCounter counter;
        run (100);
        p.playHead.info.setIsPlaying (false);
        run (10);
        EXPECT_EQ (counter.count(), 0);
    }

    // Lanes that come back after missing blocks flush their plugins, fade them in and start
    // their delays again: a lane switched off and on, the chain bypassed, lanes out of use, a
    // member leaving its group and joining it again.
    p.playHead.info.setIsPlaying (true);
    const std::function<void (bool)> changes[] {
        [&] (bool gone)
        { p->setParam ("l1_on", gone ? 0.0f : 1.0f); },
        [&] (bool gone)
        { p->setParam ("bypass", gone ? 1.0f : 0.0f); },
        [&] (bool gone)
        { p->numLanes = gone ? 2 : 4; },
        [&] (bool gone)
        { p->setParam ("l3_parallel", gone ? 0.0f : 1.0f); },
    };

    for (const auto& change : changes)
    {
        for (const bool gone : { true, false })
        {
            change (gone);
            p->timerCallback();
            AllocationCounter counter;
            run (10); // through the plugins' flush, the delays' refill and the fades
            EXPECT_EQ (counter.count(), 0);
        }
    }
}

TEST (Allocation, GrowingDelayLinesNeverAllocateOnTheAudioThread)
{
    PreparedProcessor p (48000.0, 256);
    p->numLanes = 3;
    p->setParam ("l2_parallel", 1.0f);
    auto buffer = makeBuffer (256, testSignal);
    p.process (buffer);

    // The message thread sees new latencies and grows the delay lines; the audio thread then
    // takes the grown rings over, waits until they hold the new delays' history and fades to
    // them.
    auto late = std::make_unique<FakeInstance> ("Late", 2, 2, 30000);
    auto* latePlugin = late.get();
    installPlugin (*p, 0, std::move (late));
    installPlugin (*p, 2, std::make_unique<FakeInstance> ("Later", 2, 2, 90000));
    p->timerCallback();

    const int throughTheWaitAndTheFade = (90000 + 30000) / 256 + 10;
    auto run = [&] (int blocks)
    {
        AllocationCounter counter;
        for (int block = 0; block < blocks; ++block)
            p.process (buffer);
        EXPECT_EQ (counter.count(), 0);
    };

    run (throughTheWaitAndTheFade);

    // A shorter latency, and Live mode on and off: fades between delays the rings hold.
    latePlugin->setLatencySamples (1000);
    p->timerCallback();
    run (10);
    p->setParam ("lowLatency", 1.0f);
    run (10);
    p->setParam ("lowLatency", 0.0f);
    run (throughTheWaitAndTheFade);
}
