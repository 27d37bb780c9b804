#pragma once

#include "engine/PluginProcessor.h"

#include <utility>
#include <vector>

namespace qftest
{
// Saved states of a few shapes, as a host would hand them back: the starting points for the
// state fuzzers.
inline std::vector<juce::MemoryBlock> stateSeeds()
{
    std::vector<juce::MemoryBlock> seeds;

    auto add = [&seeds] (QuillfernProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        seeds.push_back (block);
    };

    QuillfernProcessor p;
    add (p);

    p.numLanes = 5;
    p.currentPattern = 3;
    p.presetName = "Seed";
    p.setParam ("swing", 0.3f);
    p.setParam ("l2_parallel", 1.0f);
    p.setParam ("l4_pluginGate", 1.0f);
    p.patterns[3].steps[2] = 0xf0f0f0f0u;
    p.patterns[3].starts[2] = 0x10101010u;
    p.patterns[7].curve[4][9] = 0.125f;
    add (p);

    // Lanes as a restore leaves them while their plugins load: missing, with description, state
    // and links, written back from pendingXml.
    auto xml = juce::AudioProcessor::getXmlFromBinary (seeds.back().getData(), (int) seeds.back().getSize());
    auto* lanes = xml->getChildByName ("LANES");

    for (int i : { 0, 2 })
    {
        juce::PluginDescription d;
        d.name = i == 0 ? "ZamComp" : "Not Installed";
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = i == 0 ? "/usr/lib/vst3/ZamComp.vst3" : "/nowhere/Not Installed.vst3";
        d.uniqueId = 0x1234 + i;
        d.numInputChannels = 2;
        d.numOutputChannels = 2;

        auto* lane = lanes->getChildElement (i);
        lane->addChildElement (d.createXml().release());
        juce::MemoryBlock blob ("plugin state", 12);
        lane->setAttribute ("state", blob.toBase64Encoding());
        lane->setAttribute ("map", "0,1,2,3,-1,-1,-1,-1");
    }

    // A plugin state whose byte count no text can hold.
    lanes->getChildElement (2)->setAttribute ("state", "-2.x");

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    seeds.push_back (block);

#ifdef QF_FIXTURE_GAIN
    // A lane hosting the gain fixture, its gain on knob 0, moved by the step curve.
    {
        auto* lane = lanes->getChildElement (1);
        juce::OwnedArray<juce::PluginDescription> types;
        juce::VST3PluginFormat().findAllTypesForFile (types, QF_FIXTURE_GAIN);

        if (! types.isEmpty())
        {
            lane->addChildElement (types[0]->createXml().release());
            lane->setAttribute ("state", "0.");
            lane->setAttribute ("map", "0,-1,-1,-1,-1,-1,-1,-1");

            for (auto [id, value] : { std::pair { "l1_on", "1" }, std::pair { "l1_modSrc", "1" }, std::pair { "l1_modDepth", "1" } })
                if (auto* param = xml->getChildByAttribute ("id", id))
                    param->setAttribute ("value", value);

            juce::MemoryBlock withPlugin;
            juce::AudioProcessor::copyXmlToBinary (*xml, withPlugin);
            seeds.push_back (withPlugin);
        }
    }
#endif

    return seeds;
}
} // namespace qftest
