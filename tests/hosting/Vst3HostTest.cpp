#include "TestKit.h"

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
