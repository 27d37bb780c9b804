// libFuzzer target for restoring saved states: any bytes a host hands back must leave the
// processor in its ranges, able to process audio and to save again.
#include "IsolatedHome.h"
#include "engine/PluginProcessor.h"
#include "state/StateSeeds.h"

#include <cstdlib>

namespace
{
QuillfernProcessor* processor = nullptr;
juce::AudioBuffer<float>* buffer = nullptr;

void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}

void writeSeeds (const juce::File& folder)
{
    folder.createDirectory();
    int index = 0;

    for (const auto& seed : qftest::stateSeeds())
        folder.getChildFile ("seed" + juce::String (index++)).replaceWithData (seed.getData(), seed.getSize());
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qftest::isolateHome ("quillfern-fuzz-home");

    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };
    // Kept for the whole run and never destroyed: tearing JUCE down in exit handlers races its
    // own shutdown list.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);

    processor = new QuillfernProcessor();
    processor->showWarning = [] (const juce::String&) {};
    processor->setRateAndBufferSizeDetails (48000.0, 256);
    processor->prepareToPlay (48000.0, 256);
    buffer = new juce::AudioBuffer<float> (4, 256);

    if (const char* seeds = std::getenv ("QF_FUZZ_SEEDS"))
        writeSeeds (juce::File (seeds));

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    static int runs = 0;

    processor->setStateInformation (data, (int) size);

    check (processor->numLanes.load() >= 1 && processor->numLanes.load() <= qf::maxLanes);
    check (processor->currentPattern.load() >= 0 && processor->currentPattern.load() < qf::numPatterns);

    for (auto* param : processor->getParameters())
        check (param->getValue() >= 0.0f && param->getValue() <= 1.0f);

    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 256; ++i)
            buffer->setSample (ch, i, 0.25f * std::sin ((float) i * 0.05f));

    juce::MidiBuffer midi;
    processor->processBlock (*buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            check (std::isfinite (buffer->getSample (ch, i)));

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    check (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()) != nullptr);

    // Now and then, let the lane restore requests run (they reload plugins).
    if (++runs % 256 == 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    return 0;
}
