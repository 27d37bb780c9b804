#include "engine/PluginProcessor.h"

namespace
{
// Normalised values this close count as the same: a plugin's report echoing our own write.
constexpr float echoTolerance = 0.0001f;

bool sameValue (float a, float b) noexcept { return std::abs (a - b) < echoTolerance; }
} // namespace

// Called on whatever thread the hosted plugin reports from: atomics only, no locks.
void QuillfernProcessor::audioProcessorParameterChanged (juce::AudioProcessor* plugin, int index, float value)
{
    for (int l = 0; l < qf::maxLanes; ++l)
    {
        auto& lane = lanes[(size_t) l];

        if (lane.pluginPtr.load() != plugin)
            continue;

        if (lane.suppressEcho.load())
            return;

        // The echo of a knob's own write moves only the other knobs linked to the same control,
        // so that they follow it; any other move moves them all and may complete a learn.
        bool echo = false;

        for (int k = 0; k < qf::knobsPerLane; ++k)
        {
            if (lane.knobParamShared[(size_t) k].load() != index)
                continue;

            if (sameValue (lane.knobSent[(size_t) k].load(), value))
                echo = true;
            else
                lane.hostValue[(size_t) k].store (value);
        }

        if (learnLane.load() == l && ! echo)
            lane.touchedParam.store (index);

        return;
    }
}

// Carries the listener's reports of one lane to the message thread.
void QuillfernProcessor::runRelays (int laneIndex)
{
    auto& lane = lanes[(size_t) laneIndex];
    const auto& params = lane.plugin->getParameters();

    const int touched = lane.touchedParam.exchange (-1);

    if (juce::isPositiveAndBelow (touched, params.size()) && learnLane.load() == laneIndex && learnKnob.load() >= 0)
        hostedParamMoved (laneIndex, touched, params[touched]->getValue());

    for (int k = 0; k < qf::knobsPerLane; ++k)
    {
        const float value = lane.hostValue[(size_t) k].exchange (-1.0f);
        const int linked = lane.knobParam[(size_t) k];

        // A report can land just after its knob was unlinked; it no longer belongs to any.
        if (value >= 0.0f && linked >= 0)
            hostedParamMoved (laneIndex, linked, value);
    }

    followSharedControls (laneIndex);
}

// Knobs linked to the same control all show what it was last set to: the plugin does not report
// a value one of them sent, so the others take it from that knob, as if the plugin had. A knob
// whose own move has not been sent yet keeps it, and sends it next.
void QuillfernProcessor::followSharedControls (int laneIndex)
{
    auto& lane = lanes[(size_t) laneIndex];

    for (int k = 0; k < qf::knobsPerLane; ++k)
    {
        const int linked = lane.knobParam[(size_t) k];
        const float sent = lane.knobSent[(size_t) k].load();
        const auto* knob = apvts.getRawParameterValue (qf::kid (laneIndex, k));

        if (linked < 0 || knob == nullptr || ! sameValue (knob->load(), sent))
            continue;

        for (int other = 0; other < qf::knobsPerLane; ++other)
        {
            const float theirs = lane.knobSent[(size_t) other].load();

            if (other != k && lane.knobParam[(size_t) other] == linked && ! sameValue (theirs, sent) && sameValue (theirs, lane.plugin->getParameters()[linked]->getValue()))
            {
                hostedParamMoved (laneIndex, linked, theirs);
                break;
            }
        }
    }
}

void QuillfernProcessor::hostedParamMoved (int laneIndex, int index, float value)
{
    auto& lane = lanes[(size_t) laneIndex];

    // Only a parameter of the lane's plugin moves knobs or completes a learn; -1, "none",
    // would otherwise match every unlinked knob.
    if (lane.plugin == nullptr || ! juce::isPositiveAndBelow (index, lane.plugin->getParameters().size()))
        return;

    bool echo = false;

    for (int k = 0; k < qf::knobsPerLane; ++k)
        echo = echo || (lane.knobParam[(size_t) k] == index && sameValue (lane.knobSent[(size_t) k].load(), value));

    if (learnLane.load() == laneIndex && learnKnob.load() >= 0 && ! echo)
    {
        const qf::EditHistory::Scope edit (history, { "Learn knob link" });
        mapKnob (laneIndex, learnKnob.load(), index);
        learnKnob.store (-1);
        learnLane.store (-1);
        return;
    }

    for (int k = 0; k < qf::knobsPerLane; ++k)
    {
        // A knob that sent this value already shows it.
        if (lane.knobParam[(size_t) k] != index || sameValue (lane.knobSent[(size_t) k].load(), value))
            continue;

        // Recorded first, so the audio thread does not write the move back into the plugin.
        lane.knobSent[(size_t) k].store (value);

        if (auto* knob = apvts.getParameter (qf::kid (laneIndex, k)))
            knob->setValueNotifyingHost (value);
    }
}

void QuillfernProcessor::mapKnob (int laneIndex, int knob, int index)
{
    auto& lane = lanes[(size_t) laneIndex];

    // An index the plugin does not have (a menu built for an earlier plugin) links nothing.
    if (lane.plugin == nullptr || index < -1 || index >= lane.plugin->getParameters().size())
        return;

    {
        const qf::LaneLock::ScopedLockType sl (lane.lock);
        lane.linkKnob (knob, index);
    }

    if (index >= 0)
        if (auto* param = apvts.getParameter (qf::kid (laneIndex, knob)))
            param->setValueNotifyingHost (lane.plugin->getParameters()[index]->getValue());

    sendChangeMessage();
}
