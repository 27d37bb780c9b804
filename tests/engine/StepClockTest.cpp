/*
 * Checks how a host position in quarter notes becomes a step, both on qf::StepClock directly and
 * through the processor. A test sets the parameters and play head, processes a block, then reads
 * stepAt and samplesInStep, which hold one entry per sample. Steps count from 0 while the loop
 * parameters count from 1, and -1 means no step.
 */
#include "TestKit.h"

#include "engine/StepClock.h"

using namespace qftest;

namespace
{
// The step of the first sample of a block played from `ppq` with the given settings.
int stepAtPosition (double ppq, float rate, float swing, float loopStart, float loopEnd)
{
    // A new processor for each position keeps step counts from an earlier case out of the result.
    PreparedProcessor p (48000.0, 64);
    p->setParam ("rate", rate);
    p->setParam ("swing", swing);
    p->setParam ("loopStart", loopStart);
    p->setParam ("loopEnd", loopEnd);
    p.playHead.set (120.0, ppq, true);

    auto buffer = makeBuffer (1, testSignal);
    p.process (buffer);
    // The block has one sample, so the published step and the first entry must agree. EXPECT is
    // needed here, as a failing ASSERT returns without a value and does not compile in a function
    // returning int.
    EXPECT_EQ (p->currentStep.load(), p->stepAt[0]);
    return p->stepAt[0];
}
} // namespace

TEST (StepClock, StepsAtPositions)
{
    const struct
    {
        double ppq;
        // The rate is an index into the list of step lengths, not a length. Loop 5 to 8 covers
        // steps 4 to 7: at -0.25 the step number is -1, which wraps to the fourth place in the
        // loop, step 7.
        float rate, swing, loopStart, loopEnd;
        int step;
    } cases[] {
        { 0.0, 1, 0, 1, 32, 0 },
        { 1.0, 1, 0, 1, 32, 4 }, // 1/16: four steps per quarter note
        { 0.2499, 1, 0, 1, 32, 0 },
        { 0.25, 1, 0, 1, 32, 1 },
        { 8.0, 1, 0, 1, 32, 0 }, // 32 steps of 1/16 later the loop restarts
        { 0.3, 1, 1, 1, 32, 0 }, // full swing: the first of a pair lasts 1.5 steps
        { 0.4, 1, 1, 1, 32, 1 },
        { 0.5, 1, 1, 1, 32, 2 },
        { -0.25, 1, 0, 1, 32, 31 }, // pre-roll wraps into the loop
        { -0.25, 1, 0, 5, 8, 7 },
        { 0.0, 1, 0, 5, 8, 4 },
        { 0.75, 1, 0, 5, 8, 7 },
        { 1.0, 1, 0, 5, 8, 4 },
        { 1.0, 1, 0, 8, 5, 4 }, // start and end in either order
        { 1.25, 1, 0, 8, 5, 5 },
        { 1.0, 0, 0, 1, 32, 8 }, // 1/32
        { 1.0, 6, 0, 1, 32, 0 }, // 1/2
        { 3.0, 5, 0, 1, 32, 3 }, // 1/4
        { 1.0, 2, 0, 1, 32, 3 }, // 1/8T
        { 4.0, 1, 0, 3, 3, 2 },  // a loop of one step
    };

    for (const auto& c : cases)
        EXPECT_EQ (stepAtPosition (c.ppq, c.rate, c.swing, c.loopStart, c.loopEnd), c.step)
            << "ppq " << c.ppq << " rate " << c.rate << " swing " << c.swing << " loop " << c.loopStart << "-" << c.loopEnd;
}

TEST (StepClock, StepLengthInSamples)
{
    // 120 bpm at 48 kHz with 1/16 steps: 6000 samples per step.
    PreparedProcessor p (48000.0, 512);
    p.playHead.set (120.0, 0.0, true);
    std::vector<int> steps;

    for (int block = 0; block < 30; ++block)
    {
        // At this tempo a quarter note is 24000 samples, so each block moves the position on by
        // 512 / 24000. The 30 blocks give 15360 samples, enough to cross into steps 1 and 2.
        p.playHead.info.setPpqPosition (block * 512 * 120.0 / (60.0 * 48000.0));
        auto buffer = makeBuffer (512, testSignal);
        p.process (buffer);
        steps.insert (steps.end(), p->stepAt.begin(), p->stepAt.end());
    }

    for (size_t i = 0; i < steps.size(); ++i)
        ASSERT_EQ (steps[i], (int) (i / 6000)) << "sample " << i;
}

TEST (StepClock, SamplesInStepCountsAcrossBlocks)
{
    PreparedProcessor p (48000.0, 100);
    p.playHead.set (120.0, 0.25 - 150 * 120.0 / (60.0 * 48000.0), true); // step 1 starts at sample 150

    auto buffer = makeBuffer (100, testSignal);
    p.process (buffer);
    EXPECT_EQ (p->stepAt[0], 0);
    const int countAtEndOfFirst = p->samplesInStep[99];

    // Moves on by exactly the 100 samples just played, so the second block continues the first.
    // The step boundary at sample 150 then falls at index 50.
    p.playHead.info.setPpqPosition (*p.playHead.info.getPpqPosition() + 100 * 120.0 / (60.0 * 48000.0));
    p.process (buffer);
    EXPECT_EQ (p->samplesInStep[0], countAtEndOfFirst + 1);
    EXPECT_EQ (p->stepAt[49], 0);
    EXPECT_EQ (p->stepAt[50], 1);
    EXPECT_EQ (p->samplesInStep[50], 0);
    // The count starts at 0 on the step's first sample, so 49 samples later it is 49.
    EXPECT_EQ (p->samplesInStep[99], 49);
}

TEST (StepClock, StoppedOrMissingTransportGivesNoStep)
{
    for (int variant = 0; variant < 3; ++variant)
    {
        PreparedProcessor p (48000.0, 256);
        // Variant 0 has a position but is not playing, variant 1 has a play head that gives no
        // position, and variant 2 has no play head at all.
        p.playHead.set (120.0, 3.0, false);

        if (variant == 1)
            p.playHead.hasPosition = false;
        if (variant == 2)
            p->setPlayHead (nullptr);

        auto buffer = makeBuffer (256, testSignal);
        p.process (buffer);

        EXPECT_EQ (p->currentStep.load(), -1) << variant;
        for (int step : p->stepAt)
            ASSERT_EQ (step, -1) << variant;
    }
}

TEST (StepClock, PairsAndWrapping)
{
    // The values are the step length in quarters, the first step of a pair's share of that length,
    // the loop's first step from 0, and its number of steps.
    const qf::StepClock straight { 0.25, 1.0, 0, 32 };
    // Numbers round down, not towards zero; otherwise the quarter of a beat before 0 would share
    // step 0 with the one after it.
    EXPECT_EQ (straight.stepNumber (-0.25), -1);
    EXPECT_EQ (straight.stepNumber (-0.5), -2);
    EXPECT_EQ (straight.stepNumber (0.49), 1);
    EXPECT_EQ (straight.stepNumber (1000.0), 4000);
    EXPECT_EQ (straight.wrap (-33), 31);

    // The pair still lasts 1.0 quarter, split into 0.625 and 0.375. At 0.63 the number is 1, so
    // the step is 4 + 1 = 5; at 2.0 the number 4 wraps to the loop's start.
    const qf::StepClock swung { 0.5, 1.25, 4, 4 };
    EXPECT_EQ (swung.stepNumber (0.62), 0); // first of the pair lasts 0.625
    EXPECT_EQ (swung.stepNumber (0.63), 1);
    EXPECT_EQ (swung.stepAt (0.63), 5);
    EXPECT_EQ (swung.stepAt (2.0), 4);
}

TEST (StepClock, AOneStepLoopStartsAnewOnEveryPass)
{
    // Loop 3 to 3 at 120 bpm, 1/16: step 2 plays again every 6000 samples.
    PreparedProcessor p (48000.0, 1000);
    p->setParam ("loopStart", 3.0f);
    p->setParam ("loopEnd", 3.0f);
    std::vector<int> restarts;

    for (int block = 0; block < 20; ++block)
    {
        p.playHead.set (120.0, block * 1000 * 120.0 / (60.0 * 48000.0), true);
        auto buffer = makeBuffer (1000, testSignal);
        p.process (buffer);

        for (int i = 0; i < 1000; ++i)
        {
            ASSERT_EQ (p->stepAt[(size_t) i], 2);
            // The step stays at 2 throughout, so a count back at 0 is the only sign that a new
            // pass began.
            if (p->samplesInStep[(size_t) i] == 0)
                restarts.push_back (block * 1000 + i);
        }
    }

    EXPECT_EQ (restarts, (std::vector<int> { 0, 6000, 12000, 18000 }));
}

TEST (StepClock, EverySampleMatchesItsOwnPosition)
{
    // Steps are filled stretch by stretch; each sample must still get the step of its own
    // position, whatever the tempo, swing, rate, loop and starting point.
    juce::Random random (7);

    for (int trial = 0; trial < 300; ++trial)
    {
        const int blockSize = 1 + random.nextInt (700);
        PreparedProcessor p (44100.0 + random.nextInt (3) * 3900.0, blockSize);
        const double bpm = 20.0 + random.nextDouble() * 600.0;
        // Positions run from -15 to 35 quarters, so pre-roll is covered as well.
        const double ppq = (random.nextDouble() - 0.3) * 50.0;
        const int rate = random.nextInt (7);
        const float swing = random.nextBool() ? 0.0f : random.nextFloat();
        const int loopStart = 1 + random.nextInt (32), loopEnd = 1 + random.nextInt (32);
        p->setParam ("rate", (float) rate);
        p->setParam ("swing", swing);
        p->setParam ("loopStart", (float) loopStart);
        p->setParam ("loopEnd", (float) loopEnd);
        p.playHead.set (bpm, ppq, true);

        auto buffer = makeBuffer (blockSize, testSignal);
        p.process (buffer);

        // Built from the parameter values the way the processor must read them. Loop 8 to 5 gives
        // a first step of 4 and a length of 4, the same as 5 to 8.
        const qf::StepClock clock { qf::rateQuarters[(size_t) rate], 1.0 + 0.5 * swing, juce::jmin (loopStart, loopEnd) - 1,
                                    std::abs (loopEnd - loopStart) + 1 };
        const double q = bpm / (60.0 * p->sampleRate);

        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (p->stepAt[(size_t) i], clock.stepAt (ppq + i * q)) << "trial " << trial << " sample " << i;
    }
}
