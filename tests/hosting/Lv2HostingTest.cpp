#include "TestKit.h"
#include "hosting/FullScan.h"
#include "tools/CatalogueKit.h"

#include <cmath>

// LV2 plugins in lanes. Debian's zam-plugins install LV2 builds of the same effects as their
// VST3 ones, which lets a test hold the two formats side by side.

using namespace qftest;

namespace
{
const juce::String zamCompUri = "urn:zamaudio:ZamComp";
const juce::String zamCompVst3 = "/usr/lib/vst3/ZamComp.vst3";

juce::PluginDescription describeLv2 (const juce::String& uri)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, uri);
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

juce::Array<juce::PluginDescription> entriesNamed (const juce::Array<juce::PluginDescription>& list, const juce::String& name)
{
    juce::Array<juce::PluginDescription> found;

    for (const auto& d : list)
        if (d.name == name)
            found.add (d);

    return found;
}

const juce::PluginDescription* withFormat (const juce::Array<juce::PluginDescription>& list, const juce::String& format)
{
    for (const auto& d : list)
        if (d.pluginFormatName == format)
            return &d;

    return nullptr;
}

// A loud sine on the main pair, enough for a compressor at its defaults to act on.
juce::AudioBuffer<float> loudSine (int numSamples)
{
    return makeBuffer (
        numSamples, [] (int ch, int i)
        { return ch < 2 ? 0.9f * std::sin (0.05f * (float) i) : 0.0f; });
}

class Lv2Plugins : public ::testing::Test
{
protected:
    CleanCatalogueFolders clean;
};
} // namespace

//==============================================================================
// An LV2 plugin describes itself in text files, so the quick listing gives it in full: its
// name, maker and identity, without running any of its code. The same effect in both formats
// is two entries, told apart by their format.
TEST_F (Lv2Plugins, QuickListingDescribesThemAndKeepsBothFormatsApart)
{
    QuillfernProcessor p;
    p.quickScan();

    juce::Array<juce::PluginDescription> lv2;

    for (const auto& d : p.quickList)
        if (d.pluginFormatName == "LV2")
            lv2.add (d);

    ASSERT_GE (lv2.size(), 17) << "zam-plugins should be installed in /usr/lib/lv2";

    for (const auto& d : lv2)
    {
        EXPECT_FALSE (d.isInstrument) << d.name;
        EXPECT_NE (d.uniqueId, 0) << d.name;
        EXPECT_FALSE (d.name.startsWith ("urn:") || d.name.startsWith ("http")) << d.name;

        // The zam effects name their maker; a plugin of another maker need not.
        if (d.fileOrIdentifier.startsWith ("urn:zamaudio:"))
        {
            EXPECT_TRUE (d.manufacturerName.isNotEmpty()) << d.name;
        }
    }

    const auto comps = entriesNamed (p.pluginCatalogue(), "ZamComp");
    ASSERT_EQ (comps.size(), 2);
    ASSERT_NE (withFormat (comps, "LV2"), nullptr);
    ASSERT_NE (withFormat (comps, "VST3"), nullptr);
    EXPECT_EQ (withFormat (comps, "LV2")->fileOrIdentifier, zamCompUri);
    EXPECT_EQ (withFormat (comps, "VST3")->fileOrIdentifier, zamCompVst3);

    // The listing survives a restart with its LV2 entries whole.
    QuillfernProcessor next;
    const auto listedAgain = entriesNamed (next.quickList, "ZamComp");
    const auto* again = withFormat (listedAgain, "LV2");
    ASSERT_NE (again, nullptr);
    EXPECT_TRUE (again->isDuplicateOf (*withFormat (comps, "LV2")));
}

// The full scan goes through the LV2 plugins with the same crash guard as the files of other
// formats: one named in the guard file at start-up (as a plugin that took the process down
// leaves it) is not examined again.
TEST_F (Lv2Plugins, FullScanFindsThemAndHonoursTheCrashGuard)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::LV2PluginFormat());

    {
        QuillfernProcessor p;
        qf::FullScan scan (formats, p.knownPlugins, p.deadMansPedalFile());

        while (scan.step())
        {
        }

        const auto comp = p.knownPlugins.getTypeForFile (zamCompUri);
        ASSERT_NE (comp, nullptr);
        EXPECT_EQ (comp->name, "ZamComp");
        EXPECT_EQ (comp->pluginFormatName, "LV2");
        EXPECT_TRUE (p.knownPlugins.getBlacklistedFiles().isEmpty());
        EXPECT_TRUE (p.deadMansPedalFile().loadFileAsString().trim().isEmpty());
    }

    CleanCatalogueFolders::wipe();
    QuillfernProcessor probe; // creates the data folder
    ASSERT_TRUE (probe.deadMansPedalFile().replaceWithText (zamCompUri + "\n"));

    QuillfernProcessor p;
    EXPECT_TRUE (p.knownPlugins.getBlacklistedFiles().contains (zamCompUri));

    qf::FullScan scan (formats, p.knownPlugins, p.deadMansPedalFile());

    while (scan.step())
    {
    }

    EXPECT_GT (p.knownPlugins.getNumTypes(), 10);

    for (const auto& d : p.knownPlugins.getTypes())
        EXPECT_NE (d.fileOrIdentifier, zamCompUri);
}

//==============================================================================
// Loaded into a lane, an LV2 effect is gated by the steps and driven by the knobs like any other.
TEST_F (Lv2Plugins, ALaneGatesLinksAndLearnsAnLv2Plugin)
{
    PreparedProcessor p (48000.0, 512);
    p->showWarning = [] (const juce::String& m)
    { ADD_FAILURE() << m; };
    p.playHead.set (120.0, 0.0, true);

    const auto description = describeLv2 (zamCompUri);
    ASSERT_EQ (description.pluginFormatName, "LV2");
    ASSERT_TRUE (loadAndWait (*p, 0, description));

    auto& lane = p->lanes[0];
    auto& plugin = *lane.plugin;
    EXPECT_EQ (plugin.getPluginDescription().pluginFormatName, "LV2");
    EXPECT_EQ (p->laneName (0), "ZamComp");

    // The threshold's knob, linked automatically, takes it to its lowest: the compressor squashes.
    const int threshold = parameterIndex (plugin, "Threshold");
    const int knob = knobFor (lane, threshold);
    ASSERT_GE (knob, 0);
    p->setParam (qf::kid (0, knob), 0.0f);

    // Steps off: the lane passes its input untouched, while the knob reaches the plugin.
    const auto input = loudSine (512);
    auto dry = input;
    p.process (dry);
    EXPECT_EQ (plugin.getParameters()[threshold]->getValue(), 0.0f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (dry.getSample (ch, i), input.getSample (ch, i));

    // Steps on: the lane plays the compressor.
    p->patterns[0].steps[0] = 0xffffffffu;
    auto wet = input;

    for (int b = 0; b < 40; ++b)
    {
        wet = input;
        p.process (wet);
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_LT (wet.getRMSLevel (ch, 0, 512), 0.5f * input.getRMSLevel (ch, 0, 512)) << "channel " << ch;
        EXPECT_GT (wet.getRMSLevel (ch, 0, 512), 1.0e-4f) << "channel " << ch;
    }

    // Learn: the next control moved in the plugin's window becomes the knob's.
    const int learned = lane.knobParam[5] == 1 ? 2 : 1;
    p->learnLane = 0;
    p->learnKnob = 5;
    plugin.getParameters()[learned]->setValueNotifyingHost (0.6f);
    p->timerCallback();
    EXPECT_EQ (lane.knobParam[5], learned);
    EXPECT_NEAR (p->apvts.getRawParameterValue (qf::kid (0, 5))->load(), 0.6f, 1e-6f);
}

// A saved lane names its plugin's format, so an LV2 lane comes back as LV2 and a VST3 lane of
// the same effect as VST3, each with its own settings.
TEST_F (Lv2Plugins, AStateRestoresEachLaneInItsOwnFormat)
{
    PreparedProcessor a;
    a->showWarning = [] (const juce::String& m)
    { ADD_FAILURE() << m; };
    a->numLanes = 2;
    ASSERT_TRUE (loadAndWait (*a, 0, describeLv2 (zamCompUri)));
    ASSERT_TRUE (loadAndWait (*a, 1, describeBundle (zamCompVst3)));

    // A setting no knob drives, made in the plugin after the knobs' first block.
    const int unlinked = a->lanes[0].knobParam[7];
    ASSERT_GE (unlinked, 0);
    a->mapKnob (0, 7, -1);
    auto block = loudSine (512);
    a.process (block);

    a->lanes[0].plugin->getParameters()[unlinked]->setValueNotifyingHost (0.75f);
    a.process (block);
    const float stored = a->lanes[0].plugin->getParameters()[unlinked]->getValue();

    juce::MemoryBlock state;
    a->getStateInformation (state);

    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->toString().contains ("\"LV2\""));

    QuillfernProcessor b;
    b.showWarning = [] (const juce::String& m)
    { ADD_FAILURE() << m; };
    b.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (pumpUntil ([&b]
                            { return b.lanes[0].plugin != nullptr && b.lanes[1].plugin != nullptr; }));

    EXPECT_EQ (b.lanes[0].plugin->getPluginDescription().pluginFormatName, "LV2");
    EXPECT_EQ (b.lanes[1].plugin->getPluginDescription().pluginFormatName, "VST3");
    EXPECT_NEAR (b.lanes[0].plugin->getParameters()[unlinked]->getValue(), stored, 1e-4f);
    EXPECT_EQ (b.lanes[0].knobParam, a->lanes[0].knobParam);
}
