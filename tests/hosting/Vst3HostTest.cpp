#include "TestKit.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace
{
// Loads the built Quillfern.vst3 bundle through the framework's VST3 hosting, as a DAW would.
std::unique_ptr<juce::AudioPluginInstance> loadBuiltBundle()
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

using Set = juce::AudioChannelSet;
} // namespace

TEST (Vst3Host, BundleDescribesItself)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, QUILLFERN_VST3_PATH);

    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (types[0]->name, "Quillfern");
    EXPECT_EQ (types[0]->version, "0.1.1");
    EXPECT_FALSE (types[0]->isInstrument);
    EXPECT_EQ (types[0]->numInputChannels, 4);
    EXPECT_EQ (types[0]->numOutputChannels, 2);
}

TEST (Vst3Host, HostSeesTheParametersAndBuses)
{
    auto plugin = loadBuiltBundle();
    ASSERT_NE (plugin, nullptr);

    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), 408);
    EXPECT_EQ (params[0]->getName (100), "Dry/Wet");
    EXPECT_EQ (params[7]->getName (100), "Bypass");
    EXPECT_EQ (params[8]->getName (100), "L1 On");
    EXPECT_EQ (params[8 + 24 + 9]->getName (100), "L2 Steps Gate Input");
    EXPECT_EQ (params[391]->getName (100), "L16 Param 8");
    EXPECT_EQ (params[392]->getName (100), "L1 Steps Switch Plugin");
    EXPECT_EQ (params[407]->getName (100), "L16 Steps Switch Plugin");
    EXPECT_EQ (plugin->getBypassParameter(), params[7]);

    ASSERT_EQ (plugin->getBusCount (true), 2);
    ASSERT_EQ (plugin->getBusCount (false), 1);

    auto layout = plugin->getBusesLayout();
    EXPECT_EQ (layout.getMainInputChannelSet(), Set::stereo());
    EXPECT_EQ (layout.getMainOutputChannelSet(), Set::stereo());

    auto with = [&] (Set in, Set out, Set sidechain)
    {
        auto l = layout;
        l.inputBuses.getReference (0) = in;
        l.outputBuses.getReference (0) = out;
        l.inputBuses.getReference (1) = sidechain;
        return l;
    };

    EXPECT_TRUE (plugin->checkBusesLayoutSupported (with (Set::stereo(), Set::stereo(), Set::stereo())));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (with (Set::stereo(), Set::stereo(), Set::disabled())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (with (Set::mono(), Set::stereo(), Set::stereo())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (with (Set::stereo(), Set::mono(), Set::stereo())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (with (Set::stereo(), Set::stereo(), Set::mono())));
}

namespace
{
// The names a host reads from the bundle's program lists, through the VST3 unit interface.
juce::StringArray programNamesOf (juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            Steinberg::Vst::IUnitInfo* units = nullptr;
            auto* component = client.getIComponentPtr();

            if (component == nullptr || component->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units) != Steinberg::kResultOk)
                return;

            for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
            {
                Steinberg::Vst::ProgramListInfo info {};

                if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
                    continue;

                for (Steinberg::int32 k = 0; k < info.programCount; ++k)
                {
                    Steinberg::Vst::String128 name {};
                    names.add (units->getProgramName (info.id, k, name) == Steinberg::kResultOk
                                   ? juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) name))
                                   : juce::String ("<no answer>"));
                }
            }

            units->release();
        }

        juce::StringArray names;
    } visitor;

    plugin.getExtensions (visitor);
    return visitor.names;
}
} // namespace

// Hosts list the programs in their menus, and the format's conformance test rejects a program
// without a name.
TEST (Vst3Host, TheOneProgramHasAName)
{
    auto plugin = loadBuiltBundle();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (programNamesOf (*plugin), juce::StringArray ("Default"));
}

TEST (Vst3Host, AudioAndMidiPassThroughTheHostedBundle)
{
    auto plugin = loadBuiltBundle();
    ASSERT_NE (plugin, nullptr);

    plugin->enableAllBuses();
    plugin->prepareToPlay (48000.0, 256);

    auto buffer = qftest::makeBuffer (256, qftest::testSignal);
    const auto input = buffer;
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_FLOAT_EQ (buffer.getSample (ch, i), input.getSample (ch, i));

    EXPECT_EQ (plugin->getLatencySamples(), 0);
    plugin->releaseResources();
}

namespace
{
// The document inside a saved state, with the description times that a rescan changes taken
// out, so two saves of the same setup compare equal.
std::unique_ptr<juce::XmlElement> comparableDocument (const juce::MemoryBlock& state)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

    if (xml != nullptr)
        if (auto* lanes = xml->getChildByName ("LANES"))
            for (auto* lane : lanes->getChildIterator())
                if (auto* plugin = lane->getChildByName ("PLUGIN"))
                    for (auto* attribute : { "fileTime", "infoUpdateTime" })
                        plugin->removeAttribute (attribute);

    return xml;
}

// What a JUCE host stores for a VST3 plugin: the plugin's own state as its component state.
juce::MemoryBlock asHostState (const juce::MemoryBlock& pluginState)
{
    juce::XmlElement wrapper ("VST3PluginState");
    wrapper.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (wrapper, block);
    return block;
}

juce::MemoryBlock fromHostState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock pluginState;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            pluginState.fromBase64Encoding (component->getAllSubText());
    return pluginState;
}
} // namespace

#ifdef QF_FIXTURE_GAIN
// A project saved by Quillfern and opened by a DAW that hosts the VST3 comes back as it was,
// hosted plugin, its own state and knob links included.
TEST (Vst3Host, SavedStateRestoresInTheHostedBundle)
{
    QuillfernProcessor original;
    original.showWarning = [] (const juce::String& m)
    { ADD_FAILURE() << m; };
    original.numLanes = 2;
    original.currentPattern = 4;
    original.presetName = "Round trip";
    original.setParam ("rate", 3.0f);
    original.setParam ("l1_send", 1.0f);
    original.setParam ("l1_k6", 0.125f);
    original.patterns[4].steps[1] = 0x0ff00ff0u;
    original.patterns[9].curve[1][3] = 0.75f;

    ASSERT_TRUE (qftest::loadAndWait (original, 1, qftest::describeBundle (QF_FIXTURE_GAIN)));
    original.mapKnob (1, 1, -1); // the latency stays the plugin's own setting
    auto* latency = original.lanes[1].plugin->getParameters()[1];
    latency->setValueNotifyingHost (64.0f / 8192.0f); // its range is 0 to 8192 samples

    juce::MemoryBlock saved;
    original.getStateInformation (saved);

    auto hosted = loadBuiltBundle();
    ASSERT_NE (hosted, nullptr);
    hosted->enableAllBuses();
    hosted->prepareToPlay (48000.0, 512);
    hosted->setStateInformation (asHostState (saved).getData(), (int) asHostState (saved).getSize());

    // The lane's plugin is back once the hosted instance reports its latency.
    for (int waited = 0; waited < 10000 && hosted->getLatencySamples() != 64; waited += 20)
        qftest::runMessageLoop (20);

    ASSERT_EQ (hosted->getLatencySamples(), 64);

    juce::MemoryBlock again;
    hosted->getStateInformation (again);
    const auto before = comparableDocument (saved);
    const auto after = comparableDocument (fromHostState (again));
    ASSERT_NE (after, nullptr);
    EXPECT_TRUE (after->isEquivalentTo (before.get(), false))
        << before->toString().toStdString() << "\n---\n"
        << after->toString().toStdString();

    hosted->releaseResources();
}
#endif
