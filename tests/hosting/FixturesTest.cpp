// Loads each fixture plugin through the framework's VST3 hosting, as Quillfern loads a lane's
// plugin, and checks it looks and behaves as the hosting tests rely on.

#include "fixtures/FixtureState.h"
#include "render/ToolProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Loads real plugin bundles through JUCE's VST3 hosting and checks what a host sees: channels,
// parameters, latency, tail, state, MIDI and audio. Most tests go from a bundle path to a scanned
// description, then to a live instance, which is prepared and fed a computed signal whose expected
// output can be worked out for any sample. Parameter-driven latency reaches a running instance by
// way of the message loop, so those tests must pump it before they look. The crashing bundle is
// scanned only in a spawned copy of this executable, because the scan takes its process down.
extern char** environ;

namespace
{
// Instances are created and prepared with the same rate and block size. The tail test also rests
// on this rate: its echo at sample 4800 is 0.1 s only at 48000.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Scans the bundle and hands back its single plugin description, or null when the scan finds none
// or more than one.
std::unique_ptr<juce::PluginDescription> describe (const juce::String& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);

    if (types.size() != 1)
        return {};

    // The array owns what the scan found and deletes it on return, so the caller gets a copy.
    return std::make_unique<juce::PluginDescription> (*types[0]);
}

// Returns null when the scan or the creation fails, so callers assert on the result before using
// it. The instance still needs prepareToPlay before it processes audio.
std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& bundle)
{
    const auto description = describe (bundle);

    if (description == nullptr)
        return {};

    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);
    // A creation error is recorded here without ending the test, so the message is reported even
    // though the caller's null check is what stops it.
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// Runs the message loop in small slices until done() or the timeout; returns done().
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // The condition is tested before the first slice, so one that already holds returns without
    // dispatching anything. It runs once per slice, so it should have no side effects.
    while (! done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    // Asked once more after the loop, so a change that arrived in the last slice before the
    // timeout still counts.
    return done();
}

// A pure function of channel and index, so a test can recompute any input sample instead of
// storing it. Each channel has its own frequency and offset, which exposes swapped channels. Using
// index + 1 keeps sample 0 from being zero: channel 1 starts at 0.5 * sin (0.026) + 0.01, about
// 0.023.
float signal (int channel, int index)
{
    return 0.5f * std::sin (0.013f * (float) (index + 1) * (float) (channel + 1)) + 0.01f * (float) channel;
}

// startIndex lets successive blocks carry on one continuous signal: block 2 of a run starts at 2 *
// 512 = 1024.
juce::AudioBuffer<float> makeSignal (int numChannels, int numSamples, int startIndex = 0)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, signal (ch, startIndex + i));

    return buffer;
}

// Works in place: the buffer holds the input before the call and the output after it, so a test
// that needs the input later must copy or recompute it.
void process (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
}

// Leaves out the wrapper's Bypass, so the result covers only the fixture's own parameters: for
// Fixture Gain that is 4, as Meter is not automatable.
int countAutomatable (const juce::AudioPluginInstance& plugin)
{
    int n = 0;

    for (auto* p : plugin.getParameters())
        if (p != plugin.getBypassParameter() && p->isAutomatable())
            ++n;

    return n;
}

// From the moment a run starts, output must be the input exactly latency samples late, across
// block boundaries.
void expectDelayedBy (juce::AudioPluginInstance& plugin, int latency)
{
    // Four blocks make 2048 samples, so a latency has to be below that for anything to be
    // compared.
    constexpr int numBlocks = 4;

    // The signal starts at index 0 here, so the plugin must not have processed audio since its run
    // began, and its gain must be at 0 dB because the output is compared unscaled.
    for (int b = 0; b < numBlocks; ++b)
    {
        auto buffer = makeSignal (2, blockSize, b * blockSize);
        process (plugin, buffer);

        // Samples before the latency has passed are not checked. With latency 300, block 0
        // compares samples 300 to 511, sample 300 against input 0, and later blocks are compared
        // whole.
        for (int ch = 0; ch < 2; ++ch)
            for (int n = juce::jmax (b * blockSize, latency); n < (b + 1) * blockSize; ++n)
                ASSERT_FLOAT_EQ (buffer.getSample (ch, n - b * blockSize), signal (ch, n - latency))
                    << "latency " << latency << " sample " << n;
    }
}

// Turns a latency in samples into the normalised value of the Latency parameter: 8192 gives 1 and
// 100 gives about 0.0122. Dividing by a power of two loses nothing in a float for whole numbers in
// that range.
float latencyValue (int samples) { return (float) samples / 8192.0f; }

//==============================================================================
struct Expected
{
    // The channel counts are those of a freshly loaded plugin with its default buses. Both
    // parameter counts leave out the Bypass that the wrapper adds.
    const char* bundle;
    const char* name;
    int inputs;
    int outputs;
    int ownParameters;
    int ownAutomatable;
    bool midiIn;
};

// Each row becomes one run of the parameterised test below, named after the fixture.
const Expected expectations[] = {
    { QF_FIXTURE_GAIN, "Fixture Gain", 2, 2, 5, 4, true },
    { QF_FIXTURE_MONO, "Fixture Mono", 1, 1, 0, 0, false },
    { QF_FIXTURE_SIX_OUT, "Fixture Six Out", 2, 6, 0, 0, false },
    { QF_FIXTURE_WIDE, "Fixture Wide", 34, 34, 0, 0, false },
    { QF_FIXTURE_MANY_PARAMS, "Fixture Many Params", 2, 2, 97, 97, false },
    { QF_FIXTURE_SIDECHAIN, "Fixture Sidechain", 2, 2, 0, 0, false }, // sidechain starts off
    { QF_FIXTURE_TAIL, "Fixture Tail", 2, 2, 0, 0, false },
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo (const Expected& expected, std::ostream* out) { *out << expected.name; }

class FixturesHost : public ::testing::TestWithParam<Expected>
{
};
} // namespace

// Checks the same facts twice, in the scanned description and in the live instance, since a host
// may rely on either.
TEST_P (FixturesHost, LooksAsDescribedToTheHost)
{
    const auto& expected = GetParam();

    const auto description = describe (expected.bundle);
    ASSERT_NE (description, nullptr);
    EXPECT_EQ (description->name, expected.name);
    EXPECT_EQ (description->version, "1.0.0");
    EXPECT_FALSE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, expected.inputs);
    EXPECT_EQ (description->numOutputChannels, expected.outputs);

    auto plugin = load (expected.bundle);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), expected.name);
    EXPECT_EQ (plugin->getTotalNumInputChannels(), expected.inputs);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), expected.outputs);
    EXPECT_EQ (plugin->acceptsMidi(), expected.midiIn);

    // The framework's VST3 wrapper appends a "Bypass" of its own to every fixture.
    const auto& params = plugin->getParameters();
    // Fatal, because the checks below use the last parameter. Fixture Many Params, for example,
    // must show 97 + 1 = 98.
    ASSERT_EQ (params.size(), expected.ownParameters + 1);
    ASSERT_NE (plugin->getBypassParameter(), nullptr);
    // Bypass must come last so that the fixture's own parameters keep indices starting at 0, which
    // the other tests use directly.
    EXPECT_EQ (plugin->getBypassParameter(), params.getLast());
    EXPECT_EQ (params.getLast()->getName (100), "Bypass");
    EXPECT_EQ (countAutomatable (*plugin), expected.ownAutomatable);
}

INSTANTIATE_TEST_SUITE_P (Fixtures, FixturesHost, ::testing::ValuesIn (expectations),
                          [] (const auto& test)
                          {
                              // GoogleTest allows no spaces in a parameterised test's name, so
                              // "Fixture Six Out" becomes "FixtureSixOut".
                              return juce::String (test.param.name).removeCharacters (" ").toStdString();
                          });

//==============================================================================
TEST (FixturesGain, ParametersInOrderWithMeterNotAutomatable)
{
    auto plugin = load (QF_FIXTURE_GAIN);
    ASSERT_NE (plugin, nullptr);

    const std::pair<const char*, bool> expected[] = {
        { "Gain", true },
        { "Latency", true },
        { "Tail", true },
        { "Spare", true },
        { "Meter", false },
    };

    const auto& params = plugin->getParameters();
    // Guards the indexing below. The exact count, Bypass included, is checked by the parameterised
    // test.
    ASSERT_GE (params.size(), 5);

    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (params[i]->getName (100), expected[i].first);
        EXPECT_EQ (params[i]->isAutomatable(), expected[i].second) << expected[i].first;
    }

    EXPECT_FLOAT_EQ (params[3]->getValue(), 0.5f); // Spare's default
}

TEST (FixturesGain, MultipliesByTheGainInDecibels)
{
    auto plugin = load (QF_FIXTURE_GAIN);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, blockSize);

    // Covers both ends of the range and unity. The parameter runs linearly from -24 to 24 dB, so
    // -6 dB is 18 / 48 = 0.375 and 0 dB is 0.5.
    for (const float dB : { -24.0f, -6.0f, 0.0f, 6.0f, 24.0f })
    {
        SCOPED_TRACE (dB);
        plugin->getParameters()[0]->setValue ((dB + 24.0f) / 48.0f);

        auto buffer = makeSignal (2, blockSize);
        // Copied before processing, which overwrites the buffer with the output.
        const auto input = buffer;
        process (*plugin, buffer);

        // 24 dB is a factor of about 15.85, which takes the signal well above 1, so clipping in
        // the plugin would show. The tolerance scales with the factor to stay relative to the
        // output level.
        const auto factor = std::pow (10.0f, dB / 20.0f);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_NEAR (buffer.getSample (ch, i), factor * input.getSample (ch, i), 1.0e-5f * factor);
    }
}

TEST (FixturesGain, NewLatencyReachesTheHostThroughItsMessageLoop)
{
    auto plugin = load (QF_FIXTURE_GAIN);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, blockSize);
    ASSERT_EQ (plugin->getLatencySamples(), 0);

    // Counts only the change notices that report a new latency and ignores the rest.
    struct LatencyListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                ++latencyChanges;
        }

        int latencyChanges = 0;
    } listener;

    plugin->addListener (&listener);
    plugin->getParameters()[1]->setValue (latencyValue (100));

    // restartComponent arrives as a message, so nothing changes until the loop runs.
    EXPECT_EQ (plugin->getLatencySamples(), 0);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (pumpUntil ([&]
                            { return plugin->getLatencySamples() == 100; }));
    // Puts the measured delay in the test report; no limit is set on it beyond pumpUntil's
    // timeout.
    RecordProperty ("latencyReachedHostAfterMs", juce::String (juce::Time::getMillisecondCounterHiRes() - start, 1).toStdString());
    // At least one notice is required, not exactly one, so repeated notices are accepted.
    EXPECT_GE (listener.latencyChanges, 1);
    // The listener is declared after the plugin and so is destroyed first. It must be detached
    // before then, or the plugin would keep a dangling pointer.
    plugin->removeListener (&listener);

    // No audio has been processed yet, so the delayed run starts at sample 0 as the helper needs.
    expectDelayedBy (*plugin, 100);
}

TEST (FixturesGain, ReleaseThenPrepareReportsTheNewLatencyAtOnce)
{
    auto plugin = load (QF_FIXTURE_GAIN);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, blockSize);

    plugin->getParameters()[1]->setValue (latencyValue (300));
    // Releasing makes the instance inactive, so the next prepareToPlay does a full setup and picks
    // up the new latency without the message loop.
    plugin->releaseResources();
    plugin->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (plugin->getLatencySamples(), 300);
    expectDelayedBy (*plugin, 300);

    // While active at the same rate and size, prepareToPlay is skipped by the host wrapper.
    plugin->getParameters()[1]->setValue (latencyValue (8192));
    // Sleeping does not dispatch messages, so this shows that time alone does not bring the new
    // latency to the host.
    juce::Thread::sleep (50);
    plugin->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (plugin->getLatencySamples(), 300);
    // Only now can the waiting message be delivered, and the host moves from 300 to 8192.
    EXPECT_TRUE (pumpUntil ([&]
                            { return plugin->getLatencySamples() == 8192; }));
}

TEST (FixturesGain, StateCarriesParametersAndLatency)
{
    auto source = load (QF_FIXTURE_GAIN);
    ASSERT_NE (source, nullptr);
    // 6 dB is 30 / 48 = 0.625 in normalised form. Spare is left alone so that its default is seen
    // in the state too.
    source->getParameters()[0]->setValue ((6.0f + 24.0f) / 48.0f);
    source->getParameters()[1]->setValue (latencyValue (64));
    source->getParameters()[2]->setValue (0.35f);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    // The state holds plain values, not normalised ones: decibels, samples and seconds, so Tail at
    // 0.35 reads as 3.5. A missing entry becomes -1, which matches none of the expected values.
    EXPECT_NEAR (qffixture::readParameter (state, "gain").value_or (-1.0), 6.0, 1.0e-4);
    EXPECT_EQ (qffixture::readParameter (state, "latency").value_or (-1.0), 64.0);
    EXPECT_NEAR (qffixture::readParameter (state, "tail").value_or (-1.0), 3.5, 1.0e-4);
    EXPECT_EQ (qffixture::readParameter (state, "spare").value_or (-1.0), 0.5);

    auto copy = load (QF_FIXTURE_GAIN);
    ASSERT_NE (copy, nullptr);
    // Prepared before the state is restored, so the restored latency must reach an active instance
    // and needs the message loop below.
    copy->prepareToPlay (sampleRate, blockSize);
    copy->setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_NEAR (copy->getParameters()[0]->getValue(), 30.0f / 48.0f, 1.0e-6f);
    EXPECT_TRUE (pumpUntil ([&]
                            { return copy->getLatencySamples() == 64; }));
    EXPECT_NEAR (copy->getTailLengthSeconds(), 3.5, 1.0e-3);

    juce::AudioBuffer<float> impulse (2, blockSize);
    impulse.clear();
    // One impulse shows both restored settings at once: it must come out 64 samples later, scaled
    // by 6 dB to about 1.995, with exact silence before it.
    impulse.setSample (0, 0, 1.0f);
    process (*copy, impulse);
    EXPECT_NEAR (impulse.getSample (0, 64), std::pow (10.0f, 6.0f / 20.0f), 1.0e-5f);
    EXPECT_EQ (impulse.getMagnitude (0, 0, 64), 0.0f);
}

TEST (FixturesGain, LogsEveryMidiEventWithItsBlockAndPosition)
{
    auto plugin = load (QF_FIXTURE_GAIN);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, blockSize);

    const auto noteOn = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
    const auto noteOff = juce::MidiMessage::noteOff (3, 64, (juce::uint8) 0);
    const auto polyPressure = juce::MidiMessage::aftertouchChange (2, 60, 40);
    const auto controller = juce::MidiMessage::controllerEvent (1, 7, 90);
    const auto pitchBend = juce::MidiMessage::pitchWheel (1, 9000);

    // One inner list per block. Positions 0 and 511 are the first and last samples of a block, and
    // the empty block shows that blocks without events are still counted.
    const std::vector<std::vector<std::pair<juce::MidiMessage, int>>> blocks = {
        { { noteOn, 0 }, { controller, 5 }, { noteOff, 511 } },
        {},
        { { polyPressure, 17 }, { pitchBend, 100 }, { noteOn, 300 } },
    };

    for (const auto& events : blocks)
    {
        juce::MidiBuffer midi;
        for (const auto& [message, position] : events)
            midi.addEvent (message, position);

        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        plugin->processBlock (buffer, midi);
    }

    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    // Builds the log entry expected for a message, with its raw bytes, so channel, note and
    // velocity are all compared.
    auto logged = [] (int block, int position, const juce::MidiMessage& m)
    {
        return qffixture::LoggedMidi { block, position, { m.getRawData(), m.getRawData() + m.getRawDataSize() } };
    };

    // Controllers and pitch bend never arrive: JUCE's VST3 hosting offers them to the plugin's
    // MIDI mapping and drops them when, as here, nothing is mapped.
    const std::vector<qffixture::LoggedMidi> expected = {
        logged (0, 0, noteOn),
        logged (0, 511, noteOff),
        logged (2, 17, polyPressure),
        logged (2, 300, noteOn),
    };

    // Block numbers start at 0 and include the empty block, so events from the third list are
    // logged under block 2.
    EXPECT_EQ (qffixture::readMidiLog (state), expected);
    EXPECT_EQ (qffixture::readBlockCount (state), 3);
    EXPECT_EQ (qffixture::readDroppedCount (state), 0);

    // A restored instance starts a fresh log.
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    // The state just restored held four events and three blocks, so an empty log here shows that
    // they were not carried over.
    plugin->getStateInformation (state);
    EXPECT_TRUE (qffixture::readMidiLog (state).empty());
    EXPECT_EQ (qffixture::readBlockCount (state), 0);
}

TEST (FixturesManyParams, NamedP1ToP97InOrder)
{
    auto plugin = load (QF_FIXTURE_MANY_PARAMS);
    ASSERT_NE (plugin, nullptr);

    const auto& params = plugin->getParameters();
    // The 97 named parameters plus the wrapper's Bypass, which sits at index 97 and is left out of
    // the loop.
    ASSERT_EQ (params.size(), 98);

    for (int i = 0; i < 97; ++i)
        EXPECT_EQ (params[i]->getName (100), "P" + juce::String (i + 1));
}

//==============================================================================
TEST (FixturesChannels, OutputsFollowTheirInputsAndExtraOutputsAreSilent)
{
    // In every case there are at least as many outputs as inputs, so a buffer sized by the outputs
    // has room for both.
    const struct
    {
        const char* bundle;
        int inputs;
        int outputs;
    } cases[] = {
        { QF_FIXTURE_MONO, 1, 1 },
        { QF_FIXTURE_SIX_OUT, 2, 6 },
        { QF_FIXTURE_WIDE, 34, 34 },
        { QF_FIXTURE_MANY_PARAMS, 2, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundle);
        auto plugin = load (c.bundle);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (sampleRate, blockSize);

        // Every channel starts with a distinct signal, so a stale output shows.
        auto buffer = makeSignal (c.outputs, blockSize);
        process (*plugin, buffer);

        // With Fixture Six Out, channels 0 and 1 must return their own input, while 2 to 5 must be
        // cleared of the signal they went in with.
        for (int ch = 0; ch < c.outputs; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_FLOAT_EQ (buffer.getSample (ch, i), ch < c.inputs ? signal (ch, i) : 0.0f) << "channel " << ch;

        plugin->releaseResources();
    }
}

TEST (FixturesSidechain, SilentUntilTheHostEnablesTheSidechain)
{
    auto plugin = load (QF_FIXTURE_SIDECHAIN);
    ASSERT_NE (plugin, nullptr);
    // Bus 0 is the main input and bus 1 the sidechain, which exists from the start but is
    // disabled.
    ASSERT_EQ (plugin->getBusCount (true), 2);
    EXPECT_FALSE (plugin->getBus (true, 1)->isEnabled());

    plugin->prepareToPlay (sampleRate, blockSize);
    // The main input carries a signal, so silence at the output shows that it is not passed
    // through.
    auto buffer = makeSignal (2, blockSize);
    process (*plugin, buffer);
    EXPECT_EQ (buffer.getMagnitude (0, blockSize), 0.0f);
    plugin->releaseResources();

    using Enable = std::function<bool (juce::AudioPluginInstance&)>;
    // Two routes by which a host can switch the sidechain on; both must lead to the same channel
    // layout and sound.
    const std::pair<const char*, Enable> ways[] = {
        { "enableAllBuses", [] (auto& p)
          { return p.enableAllBuses(); } },
        { "setBusesLayout",
          [] (auto& p)
          {
              // Edits a copy of the current layout, so the main input and the output stay as they
              // are.
              auto layout = p.getBusesLayout();
              layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
              return p.setBusesLayout (layout);
          } },
    };

    for (const auto& [name, enable] : ways)
    {
        SCOPED_TRACE (name);
        // A new instance for each route, so that the second does not start with a sidechain the
        // first one enabled.
        auto fresh = load (QF_FIXTURE_SIDECHAIN);
        ASSERT_NE (fresh, nullptr);
        // Done before prepareToPlay, so that the instance is prepared with all four input
        // channels.
        ASSERT_TRUE (enable (*fresh));
        fresh->prepareToPlay (sampleRate, blockSize);
        ASSERT_EQ (fresh->getTotalNumInputChannels(), 4);
        ASSERT_EQ (fresh->getTotalNumOutputChannels(), 2);

        // Main input in 0/1 is ignored; the sidechain in 2/3 comes out.
        auto four = makeSignal (4, blockSize);
        process (*fresh, four);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_FLOAT_EQ (four.getSample (ch, i), signal (ch + 2, i)) << "channel " << ch;
    }
}

TEST (FixturesTail, EchoOutlastsTheInputByATenthOfASecond)
{
    auto plugin = load (QF_FIXTURE_TAIL);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, blockSize);
    // The reported tail is a fixed claim to the host and is longer than the echo, which comes at
    // 4800 / 48000 = 0.1 s.
    EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), 2.0);

    // An impulse on each channel, then silence: 1 at 0 and 0.5 at 4800 samples, nothing else.
    constexpr int echoAt = 4800;
    // 12 * 512 = 6144 samples, enough to go past the echo. It falls in block 9, at offset 4800 -
    // 4608 = 192.
    constexpr int numBlocks = 12;

    for (int b = 0; b < numBlocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        if (b == 0)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, 0, 1.0f);

        process (*plugin, buffer);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto n = b * blockSize + i;
                // Compares every sample of the run, so an echo that is early, late or repeated
                // fails as well as a missing one.
                const auto expected = n == 0 ? 1.0f : (n == echoAt ? 0.5f : 0.0f);
                ASSERT_FLOAT_EQ (buffer.getSample (ch, i), expected) << "sample " << n;
            }
        }
    }
}

//==============================================================================
TEST (FixturesCrash, BundleIsBuilt)
{
    // Looks only at the file and does not load it, since scanning this bundle would end the test
    // process.
    const juce::File bundle (QF_FIXTURE_CRASH);
    EXPECT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/Fixture Crash.so").existsAsFile());
}

// Runs only inside the child process started by the test below.
TEST (FixturesCrash, ScanInThisProcess)
{
    // In an ordinary run of all tests this one must skip, or the abort would end the whole run.
    if (std::getenv ("QF_FIXTURE_CRASH_CHILD") == nullptr)
        GTEST_SKIP() << "only runs as the child of FixturesCrash.ScanningItKillsTheScanner";

    // main() cannot remove this process's temporary home after the abort, so do it first.
    const juce::File home (juce::String (std::getenv ("HOME")));
    // The name check means that only a temporary test home is deleted; any other home directory is
    // left alone.
    if (home.getFileName().startsWith ("quillfern-test-home-"))
        home.deleteRecursively();

    // The result is not used, as the call is not expected to return. If it does, the failure below
    // is recorded and the child exits normally, which the parent test also reports.
    describe (QF_FIXTURE_CRASH);
    ADD_FAILURE() << "scanning Fixture Crash returned";
}

TEST (FixturesCrash, ScanningItKillsTheScanner)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // posix_spawn takes arrays of non-const char pointers, so the arguments live in local strings
    // that last until the call.
    std::string exe = self.toStdString();
    std::string filter = "--gtest_filter=FixturesCrash.ScanInThisProcess";
    char* argv[] = { exe.data(), filter.data(), nullptr };

    std::vector<std::string> environment;
    // Copies the parent's environment so that the child inherits it, with the marker variable
    // added that lets the child test run.
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back (*e);
    environment.emplace_back ("QF_FIXTURE_CRASH_CHILD=1");

    // Pointers are taken only once the list is complete: adding a string could move the others and
    // leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    // The environment array, like argv, must end with a null pointer.
    envp.push_back (nullptr);

    // The child's output would only be its abort message.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t child = 0;
    const auto spawned = posix_spawn (&child, exe.c_str(), &actions, nullptr, argv, envp.data());
    // Released before the assertion, which returns from the test when the spawn failed.
    // posix_spawn gives back the error number itself, with 0 for success.
    posix_spawn_file_actions_destroy (&actions);
    ASSERT_EQ (spawned, 0);

    int status = 0;
    ASSERT_TRUE (qftest::waitForChild (child, 30000, status)) << "the scanning child did not finish";

    // The signal number means something only if a signal ended the child, so this check is fatal
    // and comes first.
    ASSERT_TRUE (WIFSIGNALED (status)) << "child exited normally with " << WEXITSTATUS (status);
    // Requires an abort in particular; a child ended by another signal, such as a segmentation
    // fault, fails here.
    EXPECT_EQ (WTERMSIG (status), SIGABRT);
}
