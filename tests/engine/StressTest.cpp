#include "TestKit.h"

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

    lightEveryStep (*p);

    const auto identity = describeBundle (QF_FIXTURE_GAIN);
    ASSERT_TRUE (identity.name.isNotEmpty());

    RunningAudio audio (p);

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
        lightEveryStep (*p);

        runMessageLoop (random.nextInt (4));
        ++operations;
    }

    audio.stop();

    EXPECT_GT (operations, 100);
    EXPECT_GT (audio.blocks.load(), 100);
    EXPECT_EQ (audio.mismatches.load(), 0) << "worst error " << audio.worst.load();
}
#endif
