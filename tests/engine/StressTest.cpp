#include "TestKit.h"

#include <thread>

using namespace qftest;

#ifdef QF_FIXTURE_GAIN
// The audio thread processes without pause while the message thread loads, unloads, moves and
// removes lanes. Every lane hosts an identity plugin with all steps on, so the chain's output
// must equal its input in every block: a lane caught mid-swap passes its dry signal, which is
// the same signal.
TEST (Stress, LaneOperationsWhileAudioRuns)
{
    PreparedProcessor p (48000.0, 256);
    p.playHead.set (120.0, 0.0, true);
    p->numLanes = 4;
    p->showWarning = [] (const juce::String& message)
    { ADD_FAILURE() << message; };

    for (auto& pattern : p->patterns)
        for (auto& steps : pattern.steps)
            steps = 0xffffffffu;

    const auto identity = describeBundle (QF_FIXTURE_GAIN);
    ASSERT_TRUE (identity.name.isNotEmpty());

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, mismatches { 0 };
    std::atomic<float> worst { 0.0f };

    std::thread audio ([&]
                       {
        const auto input = makeBuffer (700, testSignal);
        auto buffer = input;
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 600);

        while (running.load())
        {
            buffer.makeCopyOf (input, true);
            p.process (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 700; ++i)
                {
                    const float error = std::abs (buffer.getSample (ch, i) - input.getSample (ch, i));
                    if (error > 1e-5f)
                    {
                        ++mismatches;
                        worst = juce::jmax (worst.load(), error);
                    }
                }

            ++blocks;
        } });

    juce::Random random (42);
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    int operations = 0;

    while (juce::Time::getMillisecondCounter() < end)
    {
        const int inUse = p->numLanes.load();
        const int lane = random.nextInt (inUse);

        switch (random.nextInt (5))
        {
            case 0:
            case 1: p->loadPlugin (lane, identity, {}, {}, false); break;
            case 2: p->unloadPlugin (lane); break;
            case 3: p->moveLane (lane, random.nextInt (inUse)); break;
            case 4:
                if (inUse > 2)
                    p->removeLane (lane);
                else
                    p->numLanes = inUse + 2;
                break;
        }

        // Removal clears the lane's steps; put them back so every lane keeps playing.
        for (auto& pattern : p->patterns)
            for (auto& steps : pattern.steps)
                steps = 0xffffffffu;

        runMessageLoop (random.nextInt (4));
        ++operations;
    }

    running = false;
    audio.join();

    EXPECT_GT (operations, 100);
    EXPECT_GT (blocks.load(), 100);
    EXPECT_EQ (mismatches.load(), 0) << "worst error " << worst.load();
}
#endif
