#include "engine/PluginProcessor.h"

namespace
{
template <typename T>
void exchangeAtomics (std::atomic<T>& a, std::atomic<T>& b)
{
    b.store (a.exchange (b.load()));
}
} // namespace

void QuillfernProcessor::swapLanes (int a, int b)
{
    jassert (a != b);
    auto& la = lanes[(size_t) a];
    auto& lb = lanes[(size_t) b];

    // Loads still in flight for either lane are dropped when they complete.
    ++la.loadGeneration;
    ++lb.loadGeneration;

    {
        const qf::LaneLock::ScopedLockType lockA (la.lock);
        const qf::LaneLock::ScopedLockType lockB (lb.lock);

        la.pluginPtr.store (nullptr);
        lb.pluginPtr.store (nullptr);

        std::swap (la.plugin, lb.plugin);
        std::swap (la.window, lb.window);
        std::swap (la.pluginBuffer, lb.pluginBuffer);
        std::swap (la.knobParam, lb.knobParam);

        // Each lane keeps the links that came with its plugin; the next audio block writes every
        // linked knob value into the plugin again.
        for (auto* lane : { &la, &lb })
        {
            for (int k = 0; k < qf::knobsPerLane; ++k)
                lane->linkKnob (k, lane->knobParam[(size_t) k]);

            lane->touchedParam.store (-1);
            lane->pluginPtr.store (lane->plugin.get());
        }

        std::swap (la.gate, lb.gate);
        std::swap (la.pendingNoteOff, lb.pendingNoteOff);
        std::swap (la.pendingAllNotesOff, lb.pendingAllNotesOff);
        std::swap (la.pendingSustainOff, lb.pendingSustainOff);
        std::swap (la.anyPendingRelease, lb.anyPendingRelease);
        exchangeAtomics (la.suppressEcho, lb.suppressEcho);
        std::swap (la.pendingXml, lb.pendingXml);
        std::swap (la.description, lb.description);
        std::swap (la.missingState, lb.missingState);
        std::swap (la.missingMap, lb.missingMap);

        // The settings and steps the audio thread reads move in the same step as the plugins,
        // so no block runs a plugin with the other lane's gate, gains or steps. The parameter
        // objects, and with them the host, follow below with the same values.
        for (int p = 0; p < qf::paramsPerLane; ++p)
            exchangeAtomics (paramValues.laneSlot (a, p), paramValues.laneSlot (b, p));

        for (auto& pattern : patterns)
            pattern.swapLanes (a, b);
    }

    std::array<float, qf::paramsPerLane> valuesA {}, valuesB {};
    forEachLaneParam (a, [&] (juce::RangedAudioParameter& p, int i)
                      { valuesA[(size_t) i] = p.getValue(); });
    forEachLaneParam (b, [&] (juce::RangedAudioParameter& p, int i)
                      { valuesB[(size_t) i] = p.getValue(); });
    forEachLaneParam (a, [&] (juce::RangedAudioParameter& p, int i)
                      { qf::setAsEdit (p, valuesB[(size_t) i]); });
    forEachLaneParam (b, [&] (juce::RangedAudioParameter& p, int i)
                      { qf::setAsEdit (p, valuesA[(size_t) i]); });

    std::swap (colours[(size_t) a], colours[(size_t) b]);
}

void QuillfernProcessor::moveLane (int from, int to)
{
    laneMoveInProgress.store (true);

    for (int i = from; i < to; ++i)
        swapLanes (i, i + 1);

    for (int i = from; i > to; --i)
        swapLanes (i, i - 1);

    laneMoveInProgress.store (false);

    for (int i = 0; i < qf::maxLanes; ++i)
    {
        auto& lane = lanes[(size_t) i];

        if (lane.window != nullptr && lane.plugin != nullptr)
            lane.window->setName ("L" + juce::String (i + 1) + " - " + lane.plugin->getName());
    }

    timerCallback();
    sendChangeMessage();
}

void QuillfernProcessor::removeLane (int lane)
{
    const int inUse = numLanes.load();

    if (inUse < 2)
        return;

    unloadPlugin (lane);

    for (auto& pattern : patterns)
        pattern.clearLane (lane);

    forEachLaneParam (lane, [] (juce::RangedAudioParameter& p, int)
                      { qf::setAsEdit (p, p.getDefaultValue()); });

    moveLane (lane, inUse - 1);
    numLanes.store (juce::jlimit (2, qf::maxLanes + 1, inUse) - 1);
    sendChangeMessage();
}
