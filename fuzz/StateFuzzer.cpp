// libFuzzer target for restoring saved states, plugins included: any bytes a host hands back
// must leave the processor in its ranges, its hosted plugins' parameters finite, able to
// process audio and to save again. Lanes reload their plugins, so it runs a few inputs a second.
#include "FuzzKit.h"

namespace
{
QuillfernProcessor* processor = nullptr;
juce::AudioBuffer<float>* buffer = nullptr;
double position = 0.0;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    processor = &qffuzz::startProcessor ("quillfern-fuzz-home");
    buffer = new juce::AudioBuffer<float> (4, qffuzz::blockSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    static int runs = 0;

    processor->setStateInformation (data, (int) size);
    qffuzz::checkFields (*processor);

    // Now and then, let the lane restore requests run: they reload plugins.
    if (++runs % 32 == 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    qffuzz::checkRunning (*processor, *buffer, position);
    return 0;
}
