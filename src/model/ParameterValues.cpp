#include "model/ParameterValues.h"

namespace qf
{
ParameterValues::~ParameterValues()
{
    for (auto& followed : byIndex)
        if (followed.parameter != nullptr)
            followed.parameter->removeListener (this);
}

void ParameterValues::follow (juce::AudioProcessorValueTreeState& state)
{
    byIndex.resize ((size_t) state.processor.getParameters().size());

    for (size_t p = 0; p < globals.size(); ++p)
        followOne (state, globalParamIds[p], globals[p], -1);

    for (int lane = 0; lane < maxLanes; ++lane)
    {
        for (int p = 0; p < numLaneParamIds; ++p)
            followOne (state, lid (lane, laneParamIds[(size_t) p]), laneSlot (lane, p), lane);

        for (int k = 0; k < knobsPerLane; ++k)
            followOne (state, kid (lane, k), laneSlot (lane, firstKnob + k), lane);
    }
}

void ParameterValues::followOne (juce::AudioProcessorValueTreeState& state, const juce::String& id, std::atomic<float>& value, int lane)
{
    auto* parameter = state.getParameter (id);
    const int index = parameter != nullptr ? parameter->getParameterIndex() : -1;
    jassert (index >= 0 && index < (int) byIndex.size());

    if (index < 0 || index >= (int) byIndex.size())
        return;

    // The value tree state's own starting value, which is not always the parameter's snapped one.
    value.store (state.getRawParameterValue (id)->load());
    byIndex[(size_t) index] = { parameter, &value, lane };
    parameter->addListener (this);
}

void ParameterValues::parameterValueChanged (int parameterIndex, float)
{
    if (parameterIndex < 0 || parameterIndex >= (int) byIndex.size())
        return;

    // As the value tree state works out its own: from the parameter's value as it now stands,
    // which for a choice or a switch is snapped, unlike the value passed in.
    const auto& followed = byIndex[(size_t) parameterIndex];

    if (followed.parameter == nullptr)
        return;

    followed.value->store (followed.parameter->convertFrom0to1 (followed.parameter->getValue()), std::memory_order_relaxed);

    if (followed.lane >= 0)
        changes[(size_t) followed.lane].fetch_add (1, std::memory_order_release);
}
} // namespace qf
