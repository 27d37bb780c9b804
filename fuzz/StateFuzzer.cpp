// libFuzzer target for restoring saved states, plugins included: any bytes a host hands back
// must leave the processor in its ranges, its hosted plugins' parameters finite, able to
// process audio and to save again. Lanes reload their plugins, so it runs a few inputs a second.
#include "FuzzKit.h"

namespace
{
qffuzz::Session* session = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    session = &qffuzz::startSession ("quillfern-fuzz-home");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    auto& processor = session->processor;
    processor.setStateInformation (data, (int) size);
    qffuzz::checkFields (processor);

    // Now and then, let the lane restore requests run: they reload plugins.
    if (++session->runs % 32 == 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    qffuzz::checkRunning (processor, session->buffer, session->position);
    return 0;
}
