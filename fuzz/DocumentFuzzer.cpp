// libFuzzer target for the saved-state document alone: parsing, clamping and the processor's
// fields. Every lane restore request is dropped before it can run, so no plugin is ever
// loaded: many times the pace of the target that restores plugins too.
#include "FuzzKit.h"

namespace
{
QuillfernProcessor* processor = nullptr;
juce::AudioBuffer<float>* buffer = nullptr;
double position = 0.0;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    processor = &qffuzz::startProcessor ("quillfern-docfuzz-home");
    buffer = new juce::AudioBuffer<float> (4, qffuzz::blockSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    static int runs = 0;

    processor->setStateInformation (data, (int) size);

    // A newer generation makes the posted restore requests do nothing when they run; the lanes
    // keep what the document gave them (description, state blob, links), as a missing plugin.
    for (auto& lane : processor->lanes)
        ++lane.loadGeneration;

    qffuzz::checkFields (*processor);

    // Writing the whole document costs more than reading it; every 16th input is saved again.
    qffuzz::checkRunning (*processor, *buffer, position, runs % 16 == 0);

    // The dropped requests still sit in the message queue.
    if (++runs % 64 == 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

    return 0;
}
