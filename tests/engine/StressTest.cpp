#include "TestKit.h"

#include <cmath>
#include <utility>

using namespace qftest;

#ifdef QF_FIXTURE_GAIN
namespace
{
constexpr int hostBlock = 700, subBlock = 256;

// Every lane scales by the same gain, so a block's output is its input times gain^m, m being
// how many lanes ran their plugin. The one documented exception is the gate moving: it reads
// the steps once per sub-block and resets when a lane gets its plugin, so it only ever ramps
// from the start of a sub-block, rising within 5 samples (0.1 ms attack) and falling within 48
// (1 ms release): a crossfade between dry and processed. Anything else, such as a lane caught
// half swapped, gives a ratio that is no power of the gain.
constexpr int rampSamples = 50;

// The fixture's state with its gain set, as a host instance of it saves it.
juce::MemoryBlock gainState (const juce::PluginDescription& description, float decibels)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto plugin = format.createInstanceFromDescription (description, 48000.0, subBlock, error);

    if (plugin == nullptr)
        return {};

    auto* gain = plugin->getParameters()[0];
    gain->setValue ((decibels + 24.0f) / 48.0f); // its range is -24 to 24 dB
    plugin->prepareToPlay (48000.0, subBlock);
    juce::AudioBuffer<float> buffer (2, subBlock);
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    plugin->releaseResources();
    return state;
}

// Runs blocks without pause until stopped and checks each against the rule above.
class CheckedAudio
{
public:
    CheckedAudio (PreparedProcessor& p, float gainToUse) : processor (p), gain (gainToUse)
    {
        thread = std::thread ([this]
                              { run(); });
    }

    ~CheckedAudio() { stop(); }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks { 0 }, mismatches { 0 };
    std::atomic<int> processedSamples { 0 };
    std::atomic<float> worstRatio { 0.0f };

private:
    // The input stays well away from zero, so the ratio of output to input is always defined.
    static float input (int channel, int i) { return 0.5f + 0.25f * std::sin (0.01f * (float) (i + 1) * (float) (channel + 1)); }

    bool isPowerOfGain (float ratio) const
    {
        for (int m = 0; m <= qf::maxLanes; ++m)
            if (std::abs (ratio - std::pow (gain, (float) m)) < 1e-4f)
                return true;

        return false;
    }

    void run()
    {
        const auto in = makeBuffer (hostBlock, input);
        auto buffer = in;
        juce::MidiBuffer midi;

        while (running.load())
        {
            buffer.makeCopyOf (in, true);
            processor.process (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < hostBlock; ++i)
                {
                    if (i % subBlock < rampSamples)
                        continue;

                    const float ratio = buffer.getSample (ch, i) / in.getSample (ch, i);

                    if (! isPowerOfGain (ratio))
                    {
                        ++mismatches;
                        worstRatio = ratio;
                    }
                    else if (ratio < 0.99f)
                    {
                        ++processedSamples;
                    }
                }
            }

            ++blocks;
        }
    }

    PreparedProcessor& processor;
    const float gain;
    std::atomic<bool> running { true };
    std::thread thread;
};
} // namespace

// The audio thread processes without pause while the message thread loads, unloads, moves and
// removes lanes. Every lane hosts a plugin that halves the signal, with all steps on: each block
// must be exactly processed, dry, or in the gate's documented crossfade.
TEST (Stress, LaneOperationsWhileAudioRuns)
{
    PreparedProcessor p (48000.0, subBlock);
    p.playHead.set (120.0, 0.0, true);
    p->numLanes = 4;
    p->showWarning = [] (const juce::String& message)
    { ADD_FAILURE() << message; };

    auto quickGates = [&p]
    {
        for (int lane = 0; lane < qf::maxLanes; ++lane)
            for (auto [id, value] : { std::pair { "attack", 0.1f }, std::pair { "release", 1.0f } })
                if (p->apvts.getRawParameterValue (qf::lid (lane, id))->load() != value)
                    p->setParam (qf::lid (lane, id), value);
    };

    quickGates();

    lightEveryStep (*p);

    const auto description = describeBundle (QF_FIXTURE_GAIN);
    ASSERT_TRUE (description.name.isNotEmpty());
    const float gain = juce::Decibels::decibelsToGain (-6.0f);
    const auto halving = gainState (description, -6.0f);
    ASSERT_GT (halving.getSize(), 0u);

    // No knob drives the plugin, so its gain stays the one in its state wherever it moves.
    const juce::String unlinked ("-1,-1,-1,-1,-1,-1,-1,-1");

    CheckedAudio audio (p, gain);

    juce::Random random (42);
    // At least 3 s and 200 operations: a slow machine or a sanitizer takes longer, not fewer.
    const auto start = juce::Time::getMillisecondCounter();
    int operations = 0;

    while (operations < 200 || juce::Time::getMillisecondCounter() - start < 3000)
    {
        const int inUse = p->numLanes.load();
        const int lane = random.nextInt (inUse);

        switch (random.nextInt (5))
        {
            case 0:
            case 1: p->loadPlugin (lane, description, halving, unlinked, false); break;
            case 2: p->unloadPlugin (lane); break;
            case 3: p->moveLane (lane, random.nextInt (inUse)); break;
            case 4:
                if (inUse > 2)
                    p->removeLane (lane);
                else
                    p->numLanes = inUse + 2;
                break;
        }

        // Removal clears the lane's steps and resets its settings; put them back.
        lightEveryStep (*p);

        quickGates();

        runMessageLoop (random.nextInt (4));
        ++operations;
    }

    audio.stop();

    EXPECT_GT (audio.blocks.load(), 100);
    EXPECT_GT (audio.processedSamples.load(), 0); // the plugins did change the signal
    EXPECT_EQ (audio.mismatches.load(), 0) << "last bad ratio " << audio.worstRatio.load();
}
#endif
