#include "TestKit.h"

#include <mutex>
#include <thread>

using namespace qftest;

namespace
{
using Set = juce::AudioChannelSet;

// Buses are told apart by position: main input at index 0, sidechain at index 1. Passing
// std::nullopt leaves the second input bus out altogether, while Set::disabled() adds one without
// channels; the processor has to accept both forms.
juce::AudioProcessor::BusesLayout layout (Set in, Set out, std::optional<Set> sidechain)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    if (sidechain)
        l.inputBuses.add (*sidechain);
    return l;
}
} // namespace

TEST (Lifecycle, BusesAreStereoAndNamed)
{
    QuillfernProcessor p;
    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");

    for (auto* bus : { p.getBus (true, 0), p.getBus (false, 0), p.getBus (true, 1) })
    {
        EXPECT_TRUE (bus->isEnabled());
        EXPECT_EQ (bus->getCurrentLayout(), Set::stereo());
    }
}

TEST (Lifecycle, AcceptedBusLayouts)
{
    const struct
    {
        const char* what;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    } cases[] {
        { "all stereo", layout (Set::stereo(), Set::stereo(), Set::stereo()), true },
        { "sidechain disabled", layout (Set::stereo(), Set::stereo(), Set::disabled()), true },
        { "no sidechain bus", layout (Set::stereo(), Set::stereo(), std::nullopt), true },
        { "mono input", layout (Set::mono(), Set::stereo(), Set::stereo()), false },
        { "mono output", layout (Set::stereo(), Set::mono(), Set::stereo()), false },
        { "mono sidechain", layout (Set::stereo(), Set::stereo(), Set::mono()), false },
        { "5.1 sidechain", layout (Set::stereo(), Set::stereo(), Set::create5point1()), false },
        { "disabled input", layout (Set::disabled(), Set::stereo(), Set::stereo()), false },
    };

    QuillfernProcessor p;

    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (c.layout), c.accepted) << c.what;

    // A host can actually switch the sidechain off.
    EXPECT_TRUE (p.setBusesLayout (layout (Set::stereo(), Set::stereo(), Set::disabled())));
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
}

TEST (Lifecycle, WhatTheHostIsTold)
{
    QuillfernProcessor p;
    EXPECT_EQ (p.getName(), "Quillfern");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    // Neither call may have an effect: 3 lies outside the single program, and the name of program
    // 0 is fixed.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");

    EXPECT_EQ (p.numLanes.load(), 1);
    EXPECT_EQ (p.currentPattern.load(), 0);
    // -1 stands for no step, as no block has been processed yet; 0 would already mean the first
    // step.
    EXPECT_EQ (p.currentStep.load(), -1);
    EXPECT_EQ (p.presetName, "Untitled");
}

TEST (Lifecycle, PrepareWithBlockSizeZeroPreparesForSingleSamples)
{
    // A block size of 0 is raised to 1, so the per-sample arrays are never empty. The 5-sample
    // buffer below is then longer than the size prepared for, and with no plugin installed it must
    // still come out unchanged.
    PreparedProcessor p (44100.0, 0);
    EXPECT_EQ (p->blockSize, 1);
    EXPECT_EQ (p->stepAt.size(), 1u);

    auto buffer = makeBuffer (5, testSignal);
    const auto input = buffer;
    p.playHead.set (120.0, 0.0, true);
    p.process (buffer);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (buffer.getSample (ch, i), input.getSample (ch, i));
}

TEST (Lifecycle, PrepareSizesPluginBuffersByChannelCount)
{
    QuillfernProcessor p;
    auto* wide = installPlugin (p, 0, std::make_unique<FakeInstance> ("Six out", 2, 6));
    auto* mono = installPlugin (p, 1, std::make_unique<FakeInstance> ("Mono", 1, 1));

    p.prepareToPlay (48000.0, 256);

    // The buffer must hold the plugin's inputs and outputs and has at least two channels: 2 in and
    // 6 out need 6, while 1 in and 1 out still get 2.
    EXPECT_EQ (p.lanes[0].pluginBuffer.getNumChannels(), 6);
    EXPECT_EQ (p.lanes[1].pluginBuffer.getNumChannels(), 2);
    EXPECT_EQ (p.lanes[0].pluginBuffer.getNumSamples(), 256);
    EXPECT_EQ (wide->prepareCount, 1);
    EXPECT_EQ (mono->prepareCount, 1);
    // Lane 5 has no plugin, yet its dry buffer is sized as well.
    EXPECT_EQ (p.lanes[5].dryBuffer.getNumChannels(), 2);
    EXPECT_EQ (p.lanes[5].dryBuffer.getNumSamples(), 256);
}

TEST (Lifecycle, TimerReportsTheLongestTail)
{
    QuillfernProcessor p;
    p.timerCallback();
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);

    installPlugin (p, 0, std::make_unique<FakeInstance> ("Short", 2, 2, 0, 0.5));
    installPlugin (p, 3, std::make_unique<FakeInstance> ("Long", 2, 2, 0, 2.0));
    p.timerCallback();
    // The longest tail counts, not the sum: 0.5 s and 2.0 s give 2.0, and unloading the long one
    // brings the value back to 0.5.
    EXPECT_EQ (p.getTailLengthSeconds(), 2.0);

    p.unloadPlugin (3);
    p.timerCallback();
    EXPECT_EQ (p.getTailLengthSeconds(), 0.5);
}

TEST (Lifecycle, TimerPreparesAPluginThatAskedForIt)
{
    PreparedProcessor p (48000.0, 128);
    auto* plugin = installPlugin (*p, 0, std::make_unique<FakeInstance> ("Grows", 2, 4));
    // Puts the buffer back to two channels, too few for the plugin's four outputs, so the check
    // below passes only if the timer resizes it as well as preparing the plugin.
    p->lanes[0].pluginBuffer.setSize (2, 128);
    p->lanes[0].needsPrepare = true;

    p->timerCallback();

    EXPECT_EQ (plugin->prepareCount, 1);
    EXPECT_EQ (p->lanes[0].pluginBuffer.getNumChannels(), 4);
    EXPECT_FALSE (p->lanes[0].needsPrepare.load());
}

TEST (Lifecycle, LatencyOfLanesAndParallelGroups)
{
    // Lane 0 alone (latency 100), then lanes 1-3 as a parallel group (0, 64, 256).
    QuillfernProcessor p;
    p.numLanes = 4;
    installPlugin (p, 0, std::make_unique<FakeInstance> ("A", 2, 2, 100));
    installPlugin (p, 1, std::make_unique<FakeInstance> ("B", 2, 2, 0));
    installPlugin (p, 2, std::make_unique<FakeInstance> ("C", 2, 2, 64));
    installPlugin (p, 3, std::make_unique<FakeInstance> ("D", 2, 2, 256));
    p.setParam ("l2_parallel", 1.0f);
    p.setParam ("l3_parallel", 1.0f);

    p.timerCallback();

    EXPECT_EQ (p.lanes[1].alignSamples.load(), 256);
    EXPECT_EQ (p.lanes[2].alignSamples.load(), 192);
    EXPECT_EQ (p.lanes[3].alignSamples.load(), 0);
    EXPECT_EQ (p.lanes[1].groupSamples.load(), 256);
    EXPECT_EQ (p.lanes[0].groupSamples.load(), 100);
    EXPECT_EQ (p.totalLatency.load(), 356);
    EXPECT_EQ (p.getLatencySamples(), 356);

    // A switched-off lane keeps its plugin's latency: turning it off or on tells the host nothing
    // new, so the host never realigns the track while it plays.
    p.setParam ("l0_on", 0.0f);
    p.timerCallback();
    EXPECT_EQ (p.lanes[0].pluginLatency.load(), 100);
    EXPECT_EQ (p.getLatencySamples(), 356);
    p.setParam ("l0_on", 1.0f);
    p.timerCallback();
    EXPECT_EQ (p.getLatencySamples(), 356);

    // Live mode reports nothing but still measures each plugin.
    p.setParam ("lowLatency", 1.0f);
    p.timerCallback();
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.lanes[3].pluginLatency.load(), 256);
}

TEST (Lifecycle, LatencyIsClamped)
{
    QuillfernProcessor p;
    p.numLanes = 2;
    installPlugin (p, 0, std::make_unique<FakeInstance> ("Huge", 2, 2, 200000));
    installPlugin (p, 1, std::make_unique<FakeInstance> ("Big", 2, 2, 100000));
    p.timerCallback();
    EXPECT_EQ (p.lanes[0].pluginLatency.load(), qf::maxLatencySamples);
    EXPECT_EQ (p.getLatencySamples(), qf::maxLatencySamples);
}

#ifdef QF_FIXTURE_GAIN
// A host re-preparing Quillfern from its audio thread while holding a lock that its message
// thread waits for (Ardour re-activating it just as a lane's plugin finishes loading, whose
// latency report waits for that lock): the preparation returns without waiting for the message
// thread, the lane passes its input meanwhile, and the message thread prepares the plugin as
// soon as it is free.
TEST (Lifecycle, AHostPreparingFromItsAudioThreadNeverWaitsForTheMessageThread)
{
    PreparedProcessor p (48000.0, 512);
    p->showWarning = [] (const juce::String& m)
    { ADD_FAILURE() << m; };
    // A real VST3 plugin: the framework's hosting locks the message thread to prepare it.
    ASSERT_TRUE (loadAndWait (*p, 0, describeBundle (QF_FIXTURE_GAIN)));
    p->patterns[0].steps[0] = 0xffffffffu;
    p.playHead.set (120.0, 0.0, true);

    std::mutex hostLock;
    std::atomic<bool> holding { false }, prepared { false };

    std::thread audioThread ([&]
                             {
                                 const std::lock_guard<std::mutex> held (hostLock);
                                 holding = true;
                                 p->prepareToPlay (96000.0, 256);
                                 prepared = true; });

    while (! holding)
        std::this_thread::yield();

    // The message thread waits for the host's lock, as the latency report would (by trying,
    // for at most 5 s: ThreadSanitizer does not see a timed lock's clock wait).
    const auto lockDeadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    bool gotTheLock = false;

    while (! (gotTheLock = hostLock.try_lock()) && std::chrono::steady_clock::now() < lockDeadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_TRUE (gotTheLock) << "the host's audio thread waited for the message thread while holding its lock";

    if (gotTheLock)
        hostLock.unlock();
    else
        while (! prepared)
            runMessageLoop (10); // lets the stuck preparation through, so the test can end

    audioThread.join();

    // Until the message thread has prepared the plugin, the lane passes its input...
    auto buffer = makeBuffer (256, testSignal);
    const auto input = buffer;
    p.process (buffer);
    EXPECT_TRUE (p->lanes[0].needsPrepare.load());

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i)) << "channel " << ch << " sample " << i;

    // ...and then the plugin plays at the host's new rate.
    runMessageLoop (50);
    EXPECT_FALSE (p->lanes[0].needsPrepare.load());
    EXPECT_EQ (p->lanes[0].plugin->getSampleRate(), 96000.0);
    EXPECT_EQ (p->lanes[0].plugin->getBlockSize(), 256);
}
#endif
