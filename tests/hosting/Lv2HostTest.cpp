#include "hosting/BuiltBundles.h"

// The built Quillfern.lv2 bundle as LV2 hosts see it: Debian's lv2info reading its description,
// and the framework's LV2 hosting running it in this process.

namespace
{
const juce::String quillfernUri = "https://quillfern.org/plugins/quillfern";

// The folder holding the built bundle, which LV2 hosts search as they would ~/.lv2.
juce::File bundleFolder() { return juce::File (QUILLFERN_LV2_PATH).getParentDirectory(); }

juce::String runLv2Info()
{
    juce::ChildProcess lv2info;
    const juce::StringArray command { "env", "LV2_PATH=" + bundleFolder().getFullPathName(), "lv2info", quillfernUri };

    if (! lv2info.start (command))
        return {};

    const auto output = lv2info.readAllProcessOutput();
    return lv2info.getExitCode() == 0 ? output : juce::String();
}

// How many of lv2info's lines end with the given text (a port's types are listed a line each).
int linesEndingWith (const juce::String& text, const juce::String& ending)
{
    int count = 0;

    for (const auto& line : juce::StringArray::fromLines (text))
        count += line.trimEnd().endsWith (ending) ? 1 : 0;

    return count;
}

struct LoadedBundle
{
    LoadedBundle()
    {
        format.searchPathsForPlugins (juce::FileSearchPath (bundleFolder().getFullPathName()), true, false);
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, quillfernUri);

        if (types.size() == 1)
        {
            description = *types[0];
            juce::String error;
            plugin = format.createInstanceFromDescription (description, 48000.0, 512, error);
            EXPECT_TRUE (error.isEmpty()) << error;
        }
    }

    juce::LV2PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

using Set = juce::AudioChannelSet;
} // namespace

TEST (Lv2Host, Lv2InfoReadsTheBundle)
{
    const auto info = runLv2Info();
    ASSERT_TRUE (info.isNotEmpty()) << "lv2info (lilv-utils) found no " << quillfernUri << " in " << bundleFolder().getFullPathName();

    EXPECT_TRUE (info.contains ("Name:              Quillfern")) << info;
    EXPECT_TRUE (info.contains ("Has latency:       yes")) << info;
    EXPECT_TRUE (info.contains ("Extension Data:    http://lv2plug.in/ns/ext/state#interface")) << info;
    EXPECT_FALSE (info.fromFirstOccurrenceOf ("Author Email:", false, false).upToFirstOccurrenceOf ("\n", false, false).contains ("file:"))
        << "an e-mail that is a file: " << info;

    // Main pair, sidechain pair and the output pair; the event ports that carry MIDI both ways,
    // and the one that takes the transport alone.
    EXPECT_EQ (linesEndingWith (info, "#AudioPort"), 6) << info;
    EXPECT_EQ (linesEndingWith (info, "#AtomPort"), 3) << info;

    // The parameters are described in the bundle, one LV2 parameter each.
    const auto description = juce::File (QUILLFERN_LV2_PATH).getChildFile ("dsp.ttl").loadFileAsString();
    int parameters = 0;

    for (int at = description.indexOf ("a lv2:Parameter"); at >= 0; at = description.indexOf (at + 1, "a lv2:Parameter"))
        ++parameters;

    EXPECT_EQ (parameters, 408);

    // A choice's scale points are values of its range, as hosts set and show it: the step rate
    // runs from 0 ("1/32") to 6 ("1/2"), a lane's modulation source from 0 to 7.
    const auto pointsOf = [&] (const juce::String& id)
    {
        const auto entry = description.fromFirstOccurrenceOf ("plug:" + id + "\n", false, false).upToFirstOccurrenceOf (" .\n", false, false);
        juce::StringArray points;

        for (auto rest = entry; rest.contains ("rdf:value "); rest = rest.fromFirstOccurrenceOf ("rdf:value ", false, false))
            points.add (rest.fromFirstOccurrenceOf ("rdf:value ", false, false).upToFirstOccurrenceOf (" ", false, false));

        return points;
    };

    EXPECT_EQ (pointsOf ("rate").joinIntoString (","), "0,1,2,3,4,5,6");
    EXPECT_EQ (pointsOf ("l0_modSrc").joinIntoString (","), "0,1,2,3,4,5,6,7");
}

TEST (Lv2Host, HostSeesTheParametersBusesAndMidi)
{
    LoadedBundle bundle;
    ASSERT_NE (bundle.plugin, nullptr);
    auto& plugin = *bundle.plugin;

    EXPECT_EQ (bundle.description.name, "Quillfern");
    EXPECT_FALSE (bundle.description.isInstrument);

    // The same parameters as the VST3, which an LV2 host lists in the order of their
    // identifiers, and the host's own switch for the LV2 "enabled" port, which it names Bypass.
    juce::StringArray hosted, own;

    for (auto* param : plugin.getParameters())
        hosted.add (param->getName (100));

    QuillfernProcessor processor;

    for (auto* param : processor.getParameters())
        own.add (param->getName (100));

    ASSERT_EQ (own.size(), 408);
    ASSERT_EQ (hosted.size(), 409);
    hosted.removeString ("Bypass"); // both
    own.removeString ("Bypass");
    hosted.sort (false);
    own.sort (false);
    EXPECT_EQ (hosted, own);

    EXPECT_EQ (plugin.getTotalNumInputChannels(), 4);
    EXPECT_EQ (plugin.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (plugin.acceptsMidi());
    EXPECT_TRUE (plugin.producesMidi());

    // Audio passes untouched with no lane in use, and MIDI comes out as it went in.
    plugin.prepareToPlay (48000.0, 256);
    auto buffer = qftest::makeBuffer (256, qftest::testSignal);
    const auto input = buffer;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (3, 64, (juce::uint8) 100), 17);
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 74, 12), 200);
    plugin.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_FLOAT_EQ (buffer.getSample (ch, i), input.getSample (ch, i));

    std::vector<std::pair<int, juce::MidiMessage>> out;

    for (const auto event : midi)
        out.emplace_back (event.samplePosition, event.getMessage());

    ASSERT_EQ (out.size(), 2u);
    EXPECT_EQ (out[0].first, 17);
    EXPECT_TRUE (out[0].second.isNoteOn());
    EXPECT_EQ (out[0].second.getNoteNumber(), 64);
    EXPECT_EQ (out[1].first, 200);
    EXPECT_EQ (out[1].second.getControllerValue(), 12);

    EXPECT_EQ (plugin.getLatencySamples(), 0);
    plugin.releaseResources();
}

namespace
{
// The LV2 state a host keeps for Quillfern holds its saved state, in base64, under one key.
const juce::String stateKey = quillfernUri + ":StateString";

juce::MemoryBlock asLv2HostState (const juce::MemoryBlock& pluginState)
{
    const auto text = "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                      "<urn:quillfern:test> a <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
                      "  <http://lv2plug.in/ns/lv2core#appliesTo> <" +
                      quillfernUri + "> ;\n  state:state [ <" + stateKey + "> \"" + pluginState.toBase64Encoding() + "\" ] .\n";
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

juce::MemoryBlock fromLv2HostState (const juce::MemoryBlock& hostState)
{
    const auto text = hostState.toString();
    const auto value = text.fromFirstOccurrenceOf (stateKey + ">", false, false)
                           .fromFirstOccurrenceOf ("\"", false, false)
                           .upToFirstOccurrenceOf ("\"", false, false);
    juce::MemoryBlock pluginState;
    pluginState.fromBase64Encoding (value);
    return pluginState;
}

// Restores a state into a hosted instance and waits for its lane to report the plugin's latency.
juce::MemoryBlock restoreAndSave (juce::AudioPluginInstance& hosted, const juce::MemoryBlock& hostState, int latency)
{
    hosted.enableAllBuses();
    hosted.prepareToPlay (48000.0, 512);
    hosted.setStateInformation (hostState.getData(), (int) hostState.getSize());

    for (int waited = 0; waited < 10000 && hosted.getLatencySamples() != latency; waited += 20)
    {
        // The LV2 wrapper reports latency from its processing, as LV2 hosts read it.
        juce::AudioBuffer<float> buffer (4, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        hosted.processBlock (buffer, midi);
        qftest::runMessageLoop (20);
    }

    EXPECT_EQ (hosted.getLatencySamples(), latency);
    juce::MemoryBlock saved;
    hosted.getStateInformation (saved);
    hosted.releaseResources();
    return saved;
}
} // namespace

#ifdef QF_FIXTURE_GAIN
// A project moves between a VST3 host and an LV2 host: the state each build saves restores in
// the other, hosted plugin, its own state and knob links included, and the latency it reports.
TEST (Lv2Host, AStateSavedByOneBuildRestoresInTheOther)
{
    QuillfernProcessor original;
    const auto saved = qftest::saveSetupWithAPlugin (original, "Both ways");
    ASSERT_GT (saved.getSize(), 0u);
    const auto expected = qftest::comparableDocument (saved, false);

    LoadedBundle lv2;
    auto vst3 = qftest::loadVst3Bundle();
    ASSERT_NE (lv2.plugin, nullptr);
    ASSERT_NE (vst3, nullptr);

    // Saved by the VST3 build, opened by the LV2 build...
    const auto fromVst3 = qftest::fromVst3HostState (restoreAndSave (*vst3, qftest::asVst3HostState (saved), 64));
    const auto fromLv2 = fromLv2HostState (restoreAndSave (*lv2.plugin, asLv2HostState (fromVst3), 64));

    for (const auto* state : { &fromVst3, &fromLv2 })
    {
        const auto document = qftest::comparableDocument (*state, false);
        ASSERT_NE (document, nullptr);
        EXPECT_TRUE (document->isEquivalentTo (expected.get(), false))
            << expected->toString().toStdString() << "\n---\n"
            << document->toString().toStdString();
    }

    // ...and the LV2 build's own save opened by the VST3 build again.
    auto vst3Again = qftest::loadVst3Bundle();
    ASSERT_NE (vst3Again, nullptr);
    const auto back = qftest::comparableDocument (qftest::fromVst3HostState (restoreAndSave (*vst3Again, qftest::asVst3HostState (fromLv2), 64)), false);
    ASSERT_NE (back, nullptr);
    EXPECT_TRUE (back->isEquivalentTo (expected.get(), false));
}
#endif
