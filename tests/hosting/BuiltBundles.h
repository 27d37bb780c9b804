#pragma once

#include "TestKit.h"

// The built Quillfern bundles as hosts hold them: the state a host keeps for each format, the
// bundles themselves, and a saved setup with a hosted plugin to carry between them.
namespace qftest
{
// The document inside a saved state, without the description times that a rescan changes. The
// hosted plugins' own states go too when asked: the test plugin counts the blocks it processed
// in its own, and a host that must process before it reads latency changes that count.
inline std::unique_ptr<juce::XmlElement> comparableDocument (const juce::MemoryBlock& state, bool withPluginStates = true)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

    if (xml != nullptr)
    {
        if (auto* lanes = xml->getChildByName ("LANES"))
        {
            for (auto* lane : lanes->getChildIterator())
            {
                if (! withPluginStates)
                    lane->removeAttribute ("state");

                if (auto* plugin = lane->getChildByName ("PLUGIN"))
                    for (auto* attribute : { "fileTime", "infoUpdateTime" })
                        plugin->removeAttribute (attribute);
            }
        }
    }

    return xml;
}

// What a JUCE host stores for a VST3 plugin: the plugin's own state as its component state.
inline juce::MemoryBlock asVst3HostState (const juce::MemoryBlock& pluginState)
{
    juce::XmlElement wrapper ("VST3PluginState");
    wrapper.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (wrapper, block);
    return block;
}

inline juce::MemoryBlock fromVst3HostState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock pluginState;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            pluginState.fromBase64Encoding (component->getAllSubText());
    return pluginState;
}

// Loads the built Quillfern.vst3 bundle through the framework's VST3 hosting, as a DAW would.
inline std::unique_ptr<juce::AudioPluginInstance> loadVst3Bundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, QUILLFERN_VST3_PATH);

    if (types.size() != 1)
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

#ifdef QF_FIXTURE_GAIN
// A setup worth carrying between hosts: two lanes, the second hosting the test plugin with 64
// samples of latency as its own setting (no knob drives it), a preset name, steps and a curve.
// The caller keeps `original` alive while the test runs: the plugin's report of its new latency
// is still on its way, and the framework's hosting does not survive the plugin going first.
inline juce::MemoryBlock saveSetupWithAPlugin (QuillfernProcessor& original, const juce::String& presetName)
{
    original.showWarning = [] (const juce::String& m)
    { ADD_FAILURE() << m; };
    original.numLanes = 2;
    original.currentPattern = 4;
    original.presetName = presetName;
    original.setParam ("rate", 3.0f);
    original.setParam ("l1_send", 1.0f);
    original.setParam ("l1_k6", 0.125f);
    original.patterns[4].steps[1] = 0x0ff00ff0u;
    original.patterns[9].curve[1][3] = 0.75f;

    juce::MemoryBlock saved;

    if (! loadAndWait (original, 1, describeBundle (QF_FIXTURE_GAIN)))
        return saved;

    original.mapKnob (1, 1, -1);
    original.lanes[1].plugin->getParameters()[1]->setValueNotifyingHost (64.0f / 8192.0f); // its range is 0 to 8192 samples
    original.getStateInformation (saved);
    return saved;
}
#endif
} // namespace qftest
