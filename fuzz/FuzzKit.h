#pragma once

// What both state fuzz targets share: a processor made once for the whole run, and the checks
// every input must pass. A failed check traps, which libFuzzer reports as a crash.
#include "IsolatedHome.h"
#include "engine/PluginProcessor.h"
#include "state/StateSeeds.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace qffuzz
{
constexpr int blockSize = 256;

inline void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}

inline bool inUnitRange (float value) { return std::isfinite (value) && value >= 0.0f && value <= 1.0f; }

// JUCE and one prepared processor, kept for the whole run and never destroyed: tearing JUCE
// down in exit handlers races its own shutdown list.
inline QuillfernProcessor& startProcessor (const char* homePrefix)
{
    qftest::isolateHome (homePrefix);

    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);

    auto* processor = new QuillfernProcessor();
    processor->showWarning = [] (const juce::String&) {};
    processor->setRateAndBufferSizeDetails (48000.0, blockSize);
    processor->prepareToPlay (48000.0, blockSize);

    // QF_FUZZ_SEEDS=folder writes the seed states there, to start a corpus from.
    if (const char* seeds = std::getenv ("QF_FUZZ_SEEDS"))
    {
        const juce::File folder (seeds);
        folder.createDirectory();
        int index = 0;

        for (const auto& seed : qftest::stateSeeds())
            folder.getChildFile ("seed" + juce::String (index++)).replaceWithData (seed.getData(), seed.getSize());
    }

    return *processor;
}

// What a target keeps for the whole run: the processor, a block to process and the transport.
struct Session
{
    QuillfernProcessor& processor;
    juce::AudioBuffer<float> buffer { 4, blockSize };
    double position = 0.0;
    int runs = 0;
};

inline Session& startSession (const char* homePrefix) { return *new Session { startProcessor (homePrefix) }; }

// The processor's own fields after a restore: every value the audio thread reads is in range.
inline void checkFields (QuillfernProcessor& p)
{
    check (p.numLanes.load() >= 1 && p.numLanes.load() <= qf::maxLanes);
    check (p.currentPattern.load() >= 0 && p.currentPattern.load() < qf::numPatterns);

    for (auto* param : p.getParameters())
        check (inUnitRange (param->getValue()));

    for (const auto& pattern : p.patterns)
        for (const auto& lane : pattern.curve)
            for (const auto& value : lane)
                check (inUnitRange (value.load()));
}

// One block with the transport playing: the output and every hosted plugin's parameters stay
// finite, and (when `save` is set) the state saves and parses again.
inline void checkRunning (QuillfernProcessor& p, juce::AudioBuffer<float>& buffer, double& position, bool save = true)
{
    struct PlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    } playHead;

    playHead.info.setBpm (120.0);
    playHead.info.setPpqPosition (position);
    playHead.info.setIsPlaying (true);
    position += blockSize * 120.0 / (60.0 * 48000.0);

    static const auto tone = []
    {
        std::array<float, blockSize> samples {};

        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.25f * std::sin ((float) i * 0.05f);

        return samples;
    }();

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        std::copy (tone.begin(), tone.end(), buffer.getWritePointer (ch));

    juce::MidiBuffer midi;
    p.setPlayHead (&playHead);
    p.processBlock (buffer, midi);
    p.setPlayHead (nullptr);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* samples = buffer.getReadPointer (ch);

        for (int i = 0; i < blockSize; ++i)
            check (std::isfinite (samples[i]));
    }

    for (auto& lane : p.lanes)
        if (lane.plugin != nullptr)
            for (auto* param : lane.plugin->getParameters())
                check (std::isfinite (param->getValue()));

    if (! save)
        return;

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    check (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()) != nullptr);
}
} // namespace qffuzz
