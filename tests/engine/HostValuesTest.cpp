// Values a careless or hostile host hands over: sample rates and transport positions that are
// zero, negative or not numbers. They count as a stopped transport and never make a block slow.
#include "TestKit.h"

#include <chrono>
#include <cmath>
#include <limits>

using namespace qftest;

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

struct Transport
{
    double sampleRate, bpm, ppq;
};

// Processes a few blocks with every step on and a pass-through lane setting; returns the
// slowest block in milliseconds, and whether every output sample was finite.
std::pair<double, bool> runBlocks (PreparedProcessor& p)
{
    lightEveryStep (*p);
    double slowest = 0.0;
    bool finite = true;

    for (int block = 0; block < 4; ++block)
    {
        auto buffer = makeBuffer (256, testSignal);
        const auto start = std::chrono::steady_clock::now();
        p.process (buffer);
        slowest = juce::jmax (slowest, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                finite = finite && std::isfinite (buffer.getSample (ch, i));
    }

    return { slowest, finite };
}
} // namespace

TEST (HostValues, BadTemposAndPositionsCountAsAStoppedTransport)
{
    const Transport cases[] = {
        { 48000.0, notANumber, 4.0 },
        { 48000.0, infinity, 4.0 },
        { 48000.0, -infinity, 4.0 },
        { 48000.0, 0.0, 4.0 },
        { 48000.0, -120.0, 4.0 },
        { 48000.0, 120.0, notANumber },
        { 48000.0, 120.0, infinity },
        { 48000.0, 120.0, -infinity },
        { 48000.0, 120.0, 1e300 },
        { 48000.0, 1e300, 4.0 },
        { 0.0, notANumber, notANumber },
    };

    for (const auto& c : cases)
    {
        PreparedProcessor p (c.sampleRate, 256);
        p.playHead.set (c.bpm, c.ppq, true);

        const auto [slowest, finite] = runBlocks (p);
        const auto description = juce::String (c.sampleRate) + " Hz, " + juce::String (c.bpm) + " bpm, ppq " + juce::String (c.ppq);

        EXPECT_LT (slowest, 250.0) << description;
        EXPECT_TRUE (finite) << description;
        EXPECT_EQ (p->currentStep.load(), -1) << description;
    }
}

TEST (HostValues, ABadSampleRateStillGivesSaneStepTiming)
{
    // With a usable transport, a processor prepared at a bad rate keeps a working step clock:
    // it falls back to a default rate rather than dividing by zero.
    for (const double rate : { 0.0, -1.0, notANumber, infinity })
    {
        PreparedProcessor p (rate, 256);
        EXPECT_TRUE (std::isfinite (p->sampleRate) && p->sampleRate > 0.0) << rate;

        p.playHead.set (120.0, 1.0, true);
        const auto [slowest, finite] = runBlocks (p);
        EXPECT_LT (slowest, 250.0) << rate;
        EXPECT_TRUE (finite) << rate;
        EXPECT_EQ (p->currentStep.load(), 4) << rate; // a quarter note in, at 1/16 steps
    }
}
