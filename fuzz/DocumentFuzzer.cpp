// libFuzzer target for the saved-state document alone: parsing, clamping and the processor's
// fields. Every lane restore request is dropped before it can run, so no plugin is ever
// loaded: many times the pace of the target that restores plugins too.
#include "FuzzKit.h"

namespace
{
qffuzz::Session* session = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    session = &qffuzz::startSession ("quillfern-docfuzz-home");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    auto& processor = session->processor;
    processor.setStateInformation (data, (int) size);

    // A newer generation makes the posted restore requests do nothing when they run; the lanes
    // keep what the document gave them (description, state blob, links), as a missing plugin.
    for (auto& lane : processor.lanes)
        ++lane.loadGeneration;

    qffuzz::checkFields (processor);

    // Writing the whole document costs many times what reading it does: every 128th input is
    // saved and read back.
    qffuzz::checkRunning (processor, session->buffer, session->position, session->runs % 128 == 0);

    // The dropped requests still sit in the message queue.
    if (++session->runs % 256 == 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

    return 0;
}
