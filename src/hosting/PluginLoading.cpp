#include "engine/PluginProcessor.h"

void QuillfernProcessor::preparePlugin (Lane& lane)
{
    auto& plugin = *lane.plugin;
    plugin.prepareToPlay (sampleRate, blockSize);

    const int channels = juce::jmax (2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    lane.pluginBuffer.setSize (channels, blockSize);
}

void QuillfernProcessor::unloadPlugin (int laneIndex)
{
    auto& lane = lanes[(size_t) laneIndex];

    ++lane.loadGeneration;
    lane.pluginPtr.store (nullptr);
    lane.window.reset();

    std::unique_ptr<juce::AudioPluginInstance> old;

    {
        const juce::SpinLock::ScopedLockType sl (lane.lock);
        old = std::move (lane.plugin);
        lane.knobParam.fill (-1);
        lane.pendingXml.reset();
        lane.description = {};
        lane.missingState.reset();
        lane.missingMap.clear();
    }

    old.reset();
    sendChangeMessage();
}
