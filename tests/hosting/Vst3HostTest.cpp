/*
 * Loads the built Quillfern VST3 bundle through JUCE's hosting classes and checks what a host gets
 * from it: description, parameters, buses, program names, audio and saved state. The tests that
 * need a running instance take it from qftest::loadVst3Bundle and stop if it is null. Those that
 * process audio or restore state first enable the buses and prepare the instance, then release its
 * resources at the end. The state test is built only with QF_FIXTURE_GAIN; it carries a state from
 * a processor created in the test to a hosted instance and back.
 */
#include "hosting/BuiltBundles.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace
{
using Set = juce::AudioChannelSet;
} // namespace

TEST (Vst3Host, BundleDescribesItself)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, QUILLFERN_VST3_PATH);

    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (types[0]->name, "Quillfern");
    EXPECT_EQ (types[0]->version, QF_PROJECT_VERSION); // the version set once, in project()
    EXPECT_FALSE (types[0]->isInstrument);
    // Both input buses count here: the stereo main pair plus the stereo sidechain make four.
    EXPECT_EQ (types[0]->numInputChannels, 4);
    EXPECT_EQ (types[0]->numOutputChannels, 2);
}

TEST (Vst3Host, HostSeesTheParametersAndBuses)
{
    auto plugin = qftest::loadVst3Bundle();
    ASSERT_NE (plugin, nullptr);

    const auto& params = plugin->getParameters();
    // Eight parameters come first, then 24 for each of 16 lanes, then one more per lane: 8 + 16 *
    // 24 + 16 = 408. Lane 2 therefore starts at 8 + 24 = 32, and lane 16 ends at 391. Hosts may
    // address parameters by position, so inserting one in the middle shifts those after it.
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

    // Works on a copy of the current layout, so a refused combination changes nothing for the next
    // check.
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
    // The sidechain may be stereo or disabled, but mono is refused on any of the three buses, one
    // bus at a time here.
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (with (Set::mono(), Set::stereo(), Set::stereo())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (with (Set::stereo(), Set::mono(), Set::stereo())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (with (Set::stereo(), Set::stereo(), Set::mono())));
}

namespace
{
// The names a host reads from the bundle's program lists, through the VST3 unit interface.
juce::StringArray programNamesOf (juce::AudioPluginInstance& plugin)
{
    // getExtensions calls back into this visitor before it returns, so the names are complete when
    // they are read below. A plugin that is not a VST3, or has no unit interface, leaves the list
    // empty.
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            Steinberg::Vst::IUnitInfo* units = nullptr;
            auto* component = client.getIComponentPtr();

            // A successful queryInterface adds a reference, which the release after the loop gives
            // back; this early return holds none.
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
                    // A failed call still adds an entry, so a program without a name shows up in
                    // the comparison instead of shortening the list.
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
    auto plugin = qftest::loadVst3Bundle();
    ASSERT_NE (plugin, nullptr);

    // Comparing whole arrays checks the count as well as the name: a second program or an empty
    // list fails too.
    EXPECT_EQ (programNamesOf (*plugin), juce::StringArray ("Default"));
}

TEST (Vst3Host, AudioAndMidiPassThroughTheHostedBundle)
{
    auto plugin = qftest::loadVst3Bundle();
    ASSERT_NE (plugin, nullptr);

    plugin->enableAllBuses();
    plugin->prepareToPlay (48000.0, 256);

    auto buffer = qftest::makeBuffer (256, qftest::testSignal);
    // processBlock overwrites its buffer in place, so the input has to be copied first.
    const auto input = buffer;
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_FLOAT_EQ (buffer.getSample (ch, i), input.getSample (ch, i));

    // The loop above compares equal sample positions, which fits only a latency of zero.
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    plugin->releaseResources();
}

#ifdef QF_FIXTURE_GAIN
// A project saved by Quillfern and opened by a DAW that hosts the VST3 comes back as it was,
// hosted plugin, its own state and knob links included.
TEST (Vst3Host, SavedStateRestoresInTheHostedBundle)
{
    QuillfernProcessor original;
    const auto saved = qftest::saveSetupWithAPlugin (original, "Round trip");
    ASSERT_GT (saved.getSize(), 0u);

    auto hosted = qftest::loadVst3Bundle();
    ASSERT_NE (hosted, nullptr);
    hosted->enableAllBuses();
    hosted->prepareToPlay (48000.0, 512);
    // The hosted instance takes and returns state in the VST3 host's form, so the processor's own
    // state is converted here and the answer converted back before comparing.
    const auto hostState = qftest::asVst3HostState (saved);
    hosted->setStateInformation (hostState.getData(), (int) hostState.getSize());

    // The lane's plugin is back once the hosted instance reports its latency.
    for (int waited = 0; waited < 10000 && hosted->getLatencySamples() != 64; waited += 20)
        qftest::runMessageLoop (20);

    // The wait gives up quietly after 500 rounds of 20 ms, so this check tells a loaded plugin
    // from a timeout. Reading the state back earlier could catch the lane before its plugin is in
    // place.
    ASSERT_EQ (hosted->getLatencySamples(), 64);

    juce::MemoryBlock again;
    hosted->getStateInformation (again);
    const auto before = qftest::comparableDocument (saved);
    const auto after = qftest::comparableDocument (qftest::fromVst3HostState (again));
    ASSERT_NE (after, nullptr);
    // With false, the order of attributes counts as well as their values.
    EXPECT_TRUE (after->isEquivalentTo (before.get(), false))
        << before->toString().toStdString() << "\n---\n"
        << after->toString().toStdString();

    hosted->releaseResources();
}
#endif
