#include "engine/PluginProcessor.h"

namespace
{
// Channel counts at or above this are never run: the lane passes its dry signal.
constexpr int maxPluginChannels = 32;

void copyStereo (juce::AudioBuffer<float>& dest, const juce::AudioBuffer<float>& source, int n)
{
    for (int ch = 0; ch < 2; ++ch)
        dest.copyFrom (ch, 0, source, ch, 0, n);
}
} // namespace

void QuillfernProcessor::processLane (int laneIndex, juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& sidechain,
                                      const juce::MidiBuffer& midi, int numSamples, double startPosition, double stepLength,
                                      double quartersPerSample, int subBlockStart)
{
    juce::ignoreUnused (sidechain, midi, startPosition, stepLength, quartersPerSample, subBlockStart);

    auto& lane = lanes[(size_t) laneIndex];
    const int n = numSamples;
    const bool live = globalValue (qf::gLowLatency) > 0.5f;

    // The lane's input, delayed by as much as its plugin delays its output.
    if (buffer.hasBeenCleared())
        lane.dryBuffer.clear (0, n);
    else
        copyStereo (lane.dryBuffer, buffer, n);

    lane.dryDelay.setDelay ((float) (live ? 0 : juce::jlimit (0, qf::maxDelaySamples, lane.pluginLatency.load())));

    for (int ch = 0; ch < 2; ++ch)
    {
        float* dry = lane.dryBuffer.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
        {
            lane.dryDelay.pushSample (ch, dry[i]);
            dry[i] = lane.dryDelay.popSample (ch);
        }
    }

    const juce::SpinLock::ScopedTryLockType tryLock (lane.lock);

    // The message thread is handing over or preparing the plugin: pass the aligned input.
    if (! tryLock.isLocked())
    {
        copyStereo (buffer, lane.dryBuffer, n);
        return;
    }

    auto* plugin = lane.plugin.get();

    if (plugin == nullptr || plugin->getTotalNumOutputChannels() == 0 || ! laneFlag (laneIndex, qf::pOn))
    {
        lane.gate = 0.0f;
        lane.modValue.store (-1.0f);
        copyStereo (buffer, lane.dryBuffer, n);
        return;
    }

    const int pluginChannels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());

    if (pluginChannels > lane.pluginBuffer.getNumChannels() && pluginChannels < maxPluginChannels)
        lane.needsPrepare.store (true);

    // Gating, modulation and running the hosted plugin come with plugin loading; until a lane
    // can hold a plugin every lane passes its aligned input.
    copyStereo (buffer, lane.dryBuffer, n);
}

void QuillfernProcessor::updateLatencies()
{
    const bool live = globalValue (qf::gLowLatency) > 0.5f;
    const int lanesInUse = juce::jlimit (1, qf::maxLanes, numLanes.load());
    juce::int64 chainLatency = 0;

    for (int first = 0; first < lanesInUse;)
    {
        const int end = groupEnd (first, lanesInUse);
        int groupLatency = 0;

        for (int k = first; k < end; ++k)
        {
            auto& lane = lanes[(size_t) k];
            const bool running = lane.plugin != nullptr && laneFlag (k, qf::pOn);
            const int latency = running ? juce::jlimit (0, qf::maxLatencySamples, lane.plugin->getLatencySamples()) : 0;
            lane.pluginLatency.store (latency);
            groupLatency = juce::jmax (groupLatency, latency);
        }

        for (int k = first; k < end; ++k)
            lanes[(size_t) k].alignSamples.store (groupLatency - lanes[(size_t) k].pluginLatency.load());

        lanes[(size_t) first].groupSamples.store (groupLatency);
        chainLatency += groupLatency;
        first = end;
    }

    const int total = live ? 0 : (int) juce::jmin ((juce::int64) qf::maxLatencySamples, chainLatency);
    totalLatency.store (total);

    if (total != getLatencySamples())
        setLatencySamples (total);
}
