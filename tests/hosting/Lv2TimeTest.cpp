#include "hosting/BuiltBundles.h"
#include "hosting/LilvHost.h"

#include <map>
#include <sstream>

// The built Quillfern.lv2 bundle run by a plain LV2 host as Ardour and jalv run it: they tell
// the plugin where the transport is only when that changes (start, stop, locate, tempo) and
// leave it to follow the transport in between. Its steps must then switch its lane exactly as
// those of the built Quillfern.vst3 bundle do when the host gives that one the transport's
// position with every block: the two outputs are compared sample for sample.

#ifdef QF_FIXTURE_GAIN
namespace
{
const std::string quillfernUri = "https://quillfern.org/plugins/quillfern";

constexpr double sampleRate = 48000.0;
constexpr double tempo = 120.0; // quarter notes per minute
constexpr double quartersPerSample = tempo / (60.0 * sampleRate);
constexpr double stepLength = 0.25; // 1/16, the default step rate
constexpr int pluginLatency = 64;   // the gain fixture's setting; each build reports it once the lane holds the plugin
constexpr float pluginGainDb = 12.0f;

// Where the transport is from a block on, as both hosts play it, and what the LV2 host sends
// at that block's first frame to say so.
struct Cue
{
    int block;
    double quarters;
    bool rolling;
    qftest::TimePosition report;
};

// A time:Position giving the position as time:beat, with the tempo and the speed.
Cue beatCue (int block, double quarters, bool rolling = true)
{
    qftest::TimePosition report;
    report.speed = rolling ? 1.0f : 0.0f;
    report.beatsPerMinute = (float) tempo;
    report.beat = quarters;
    return { block, *report.beat, rolling, report };
}

// A time:Position as Ardour 7.3 sends it: no time:beat, but the bar (from 0) and the beat in it,
// the meter, the tempo in beats of the meter's unit, the frame and the speed.
Cue barCue (int block, juce::int64 bar, double barBeat, float beatsPerBar, int beatUnit, bool rolling = true)
{
    const double quartersPerBeat = 4.0 / beatUnit;
    qftest::TimePosition report;
    report.speed = rolling ? 1.0f : 0.0f;
    report.bar = bar;
    report.barBeat = (float) barBeat;
    report.beatsPerBar = beatsPerBar;
    report.beatUnit = beatUnit;
    report.beatsPerMinute = (float) (tempo / quartersPerBeat);

    const double quarters = ((double) bar * beatsPerBar + (double) *report.barBeat) * quartersPerBeat;
    report.frame = juce::roundToInt (quarters / quartersPerSample);
    return { block, quarters, rolling, report };
}

struct TransportCase
{
    const char* name;
    int blockSize;
    int numBlocks;
    juce::uint32 steps; // lane 0's, one bit a step
    bool stepsGateInput;
    std::vector<Cue> cues;
    const char* positionPort = nullptr; // the event input the reports go to, by symbol; the first when none
};

std::ostream& operator<< (std::ostream& out, const TransportCase& c) { return out << c.name; }

// The transport at a sample, in quarter notes, as the cues describe it; stopped before the first.
struct Transport
{
    double quarters = 0.0;
    bool rolling = false;
};

Transport transportAt (const TransportCase& c, juce::int64 sample)
{
    Transport transport;

    for (const auto& cue : c.cues)
    {
        const auto from = (juce::int64) cue.block * c.blockSize;

        if (from <= sample)
            transport = { cue.quarters + (cue.rolling ? (double) (sample - from) * quartersPerSample : 0.0), cue.rolling };
    }

    return transport;
}

// A setup with lane 0 hosting the gain fixture at +12 dB and 64 samples of latency, on the given
// steps at 1/16. The processor that saved it stays alive with it (see saveSetupWithAPlugin).
struct SavedSetup
{
    SavedSetup (juce::uint32 steps, bool stepsGateInput)
    {
        original.showWarning = [] (const juce::String& m)
        { ADD_FAILURE() << m; };
        original.setParam ("rate", 1.0f);
        original.setParam ("l0_send", stepsGateInput ? 1.0f : 0.0f);
        original.patterns[0].steps[0] = steps;

        if (! qftest::loadAndWait (original, 0, qftest::describeBundle (QF_FIXTURE_GAIN)))
            return;

        // The lane links its knobs to the plugin's parameters as it loads it, and sends the
        // knobs' values to them as it runs: both are set.
        auto& plugin = *original.lanes[0].plugin;
        set (plugin, "Gain", (pluginGainDb + 24.0f) / 48.0f); // -24 to +24 dB
        set (plugin, "Latency", (float) pluginLatency / 8192.0f);
        original.getStateInformation (state);
    }

    void set (juce::AudioPluginInstance& plugin, const juce::String& name, float value)
    {
        const auto index = qftest::parameterIndex (plugin, name);
        const auto knob = qftest::knobFor (original.lanes[0], index);
        ASSERT_GE (knob, 0) << name;
        plugin.getParameters()[index]->setValueNotifyingHost (value);
        original.setParam (qf::kid (0, knob), value);
    }

    QuillfernProcessor original;
    juce::MemoryBlock state;
};

// Runs the input through `process (block, buffer)` a block at a time, buffer holding the four
// inputs going in and the two outputs coming out, and returns the outputs.
template <typename Process>
juce::AudioBuffer<float> render (int blockSize, const juce::AudioBuffer<float>& input, Process&& process)
{
    juce::AudioBuffer<float> output (2, input.getNumSamples()), buffer (4, blockSize);

    for (int block = 0; block * blockSize < input.getNumSamples(); ++block)
    {
        const int start = block * blockSize;

        for (int ch = 0; ch < 4; ++ch)
            buffer.copyFrom (ch, 0, input, ch, start, blockSize);

        process (block, buffer);

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, buffer, ch, 0, blockSize);
    }

    return output;
}

// Runs silent blocks with the transport stopped until the restored lane holds its plugin, which
// each build shows by reporting the plugin's latency, then enough more for the lane's gate to
// rest closed whatever the number of blocks before.
template <typename SilentBlock, typename Latency>
bool waitForThePlugin (SilentBlock&& silentBlock, Latency&& latency)
{
    for (int waited = 0; waited < 10000 && latency() != pluginLatency; waited += 20)
    {
        silentBlock();
        qftest::runMessageLoop (20);
    }

    for (int i = 0; i < 20; ++i)
        silentBlock();

    return latency() == pluginLatency;
}

juce::File lv2BundleFolder() { return juce::File (QUILLFERN_LV2_PATH).getParentDirectory(); }

// The LV2 build through the lilv host: one report at each cue's block, nothing in between.
// `beforeBlock` may add events of its own.
juce::AudioBuffer<float> renderLv2 (const TransportCase& c, const juce::MemoryBlock& state, const juce::AudioBuffer<float>& input,
                                    const std::function<void (qftest::LilvHost&, int block)>& beforeBlock = {})
{
    qftest::LilvHost host (lv2BundleFolder().getFullPathName().toStdString(), quillfernUri, sampleRate, c.blockSize);

    if (! host.error().empty() || host.numAudioInputs() != 4 || host.numAudioOutputs() != 2)
    {
        ADD_FAILURE() << "the LV2 build does not run with four inputs and two outputs: " << host.error();
        return {};
    }

    if (c.positionPort != nullptr && ! host.sendPositionsTo (c.positionPort))
    {
        ADD_FAILURE() << "the LV2 build has no event input \"" << c.positionPort << "\"";
        return {};
    }

    if (! host.restoreState (quillfernUri + ":StateString", state.toBase64Encoding().toStdString()))
    {
        ADD_FAILURE() << "the LV2 build did not take the state: " << host.error();
        return {};
    }

    juce::AudioBuffer<float> out (2, c.blockSize);

    auto run = [&] (juce::AudioBuffer<float>& buffer)
    {
        host.run (buffer.getArrayOfReadPointers(), out.getArrayOfWritePointers(), (std::uint32_t) c.blockSize);

        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, out, ch, 0, c.blockSize);
    };

    juce::AudioBuffer<float> silence (4, c.blockSize);
    EXPECT_TRUE (waitForThePlugin ([&]
                                   { silence.clear(); run (silence); },
                                   [&]
                                   { return host.latency(); }))
        << "the LV2 build's lane got no plugin";

    return render (c.blockSize, input, [&] (int block, juce::AudioBuffer<float>& buffer)
                   {
                       for (const auto& cue : c.cues)
                           if (cue.block == block)
                               host.addPosition (0, cue.report);

                       if (beforeBlock)
                           beforeBlock (host, block);

                       run (buffer); });
}

// The VST3 build through the framework's VST3 hosting, told the transport with every block.
juce::AudioBuffer<float> renderVst3 (const TransportCase& c, const juce::MemoryBlock& state, const juce::AudioBuffer<float>& input,
                                     const std::function<void (juce::AudioPluginInstance&, int block)>& beforeBlock = {})
{
    auto plugin = qftest::loadVst3Bundle();

    if (plugin == nullptr)
    {
        ADD_FAILURE() << "no VST3 build";
        return {};
    }

    qftest::FakePlayHead playHead;
    plugin->setPlayHead (&playHead);
    plugin->enableAllBuses();
    plugin->prepareToPlay (sampleRate, c.blockSize);
    const auto hostState = qftest::asVst3HostState (state);
    plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> silence (4, c.blockSize);
    EXPECT_TRUE (waitForThePlugin ([&]
                                   {
                                       playHead.set (tempo, 0.0, false);
                                       playHead.info.setTimeInSamples (0);
                                       silence.clear();
                                       plugin->processBlock (silence, midi); },
                                   [&]
                                   { return plugin->getLatencySamples(); }))
        << "the VST3 build's lane got no plugin";

    auto output = render (c.blockSize, input, [&] (int block, juce::AudioBuffer<float>& buffer)
                          {
                              const auto start = (juce::int64) block * c.blockSize;
                              const auto transport = transportAt (c, start);
                              playHead.set (tempo, transport.quarters, transport.rolling);
                              playHead.info.setTimeInSamples (start);

                              if (beforeBlock)
                                  beforeBlock (*plugin, block);

                              plugin->processBlock (buffer, midi); });

    plugin->releaseResources();
    plugin->setPlayHead (nullptr);
    return output;
}

juce::AudioBuffer<float> makeInput (const TransportCase& c) { return qftest::makeBuffer (c.blockSize * c.numBlocks, qftest::testSignal); }

// The first sample at which two outputs differ, with both values; empty when they are equal.
std::string firstDifference (const juce::AudioBuffer<float>& lv2, const juce::AudioBuffer<float>& vst3, int blockSize)
{
    if (lv2.getNumSamples() != vst3.getNumSamples())
        return "lengths " + std::to_string (lv2.getNumSamples()) + " and " + std::to_string (vst3.getNumSamples());

    for (int i = 0; i < lv2.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (lv2.getSample (ch, i) != vst3.getSample (ch, i))
            {
                std::ostringstream text;
                text << "sample " << i << " (block " << i / blockSize << ", channel " << ch << "): LV2 " << lv2.getSample (ch, i)
                     << ", VST3 " << vst3.getSample (ch, i);
                return text.str();
            }

    return {};
}

// What the lane makes of the input once its gate rests: the plugin's output (the input delayed
// and at the plugin's gain), the input delayed alike, or nothing (the plugin's input gated shut).
enum class Heard
{
    plugin,
    input,
    silence
};

const char* nameOf (Heard h) { return h == Heard::plugin ? "the plugin" : (h == Heard::input ? "the input" : "silence"); }

Heard expectedAt (const TransportCase& c, juce::int64 sample)
{
    const auto transport = transportAt (c, sample);
    const auto step = transport.rolling ? (int) (std::floor (transport.quarters / stepLength)) % qf::numSteps : -1;
    const bool on = step >= 0 && ((c.steps >> step) & 1u) != 0;
    return on ? Heard::plugin : (c.stepsGateInput ? Heard::silence : Heard::input);
}

bool sounds (Heard heard, const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int i)
{
    static const float gain = juce::Decibels::decibelsToGain (pluginGainDb);

    for (int ch = 0; ch < 2; ++ch)
    {
        const float in = i >= pluginLatency ? input.getSample (ch, i - pluginLatency) : 0.0f;
        const float out = output.getSample (ch, i);

        if (heard == Heard::plugin ? std::abs (out - gain * in) > 1.0e-5f : out != (heard == Heard::input ? in : 0.0f))
            return false;
    }

    return true;
}

// Checks the output where the lane's gate rests: from 2500 samples (its 40 ms release and the
// plugin's latency) after the transport or the steps last changed what the lane should let
// through, to 500 before they change it next. Each kind of stretch the case holds must be met
// in earnest, so that outputs equal for want of any gating cannot pass.
void expectGating (const TransportCase& c, const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input)
{
    const int n = output.getNumSamples(), settle = 2500, lead = 500;
    std::vector<Heard> expected ((size_t) n);

    for (int i = 0; i < n; ++i)
        expected[(size_t) i] = expectedAt (c, i);

    std::map<Heard, int> checked, wrong, firstWrong;

    for (int i = 1, changed = 0; i < n - lead; ++i)
    {
        if (expected[(size_t) i] != expected[(size_t) i - 1])
            changed = i;

        const auto heard = expected[(size_t) i];

        if (i < settle || i - changed < settle || expected[(size_t) (i + lead)] != heard)
            continue;

        ++checked[heard];

        if (! sounds (heard, output, input, i) && wrong[heard]++ == 0)
            firstWrong[heard] = i;
    }

    for (const auto heard : { Heard::plugin, Heard::input, Heard::silence })
    {
        const bool inCase = std::find (expected.begin(), expected.end(), heard) != expected.end();

        if (! inCase)
            continue;

        EXPECT_GT (checked[heard], 5000) << nameOf (heard);
        EXPECT_EQ (wrong[heard], 0) << "where " << nameOf (heard) << " should be heard, first at sample " << firstWrong[heard]
                                    << " (block " << firstWrong[heard] / c.blockSize << ")";
    }
}

constexpr juce::uint32 everyOtherStep = 0x55555555u, everyStep = 0xffffffffu;

class Lv2Time : public ::testing::TestWithParam<TransportCase>
{
};

TEST_P (Lv2Time, StepsFollowTheTransportAsInTheVst3Build)
{
    const auto& c = GetParam();
    SavedSetup setup (c.steps, c.stepsGateInput);
    ASSERT_GT (setup.state.getSize(), 0u);

    const auto input = makeInput (c);
    const auto lv2 = renderLv2 (c, setup.state, input);
    const auto vst3 = renderVst3 (c, setup.state, input);
    ASSERT_FALSE (HasFailure());

    const auto difference = firstDifference (lv2, vst3, c.blockSize);
    EXPECT_TRUE (difference.empty()) << "the builds differ first at " << difference;

    SCOPED_TRACE ("the LV2 build");
    expectGating (c, lv2, input);
}

INSTANTIATE_TEST_SUITE_P (
    Transports, Lv2Time,
    ::testing::Values (
        // Started once with time:beat, then not a word for two bars.
        TransportCase { "BeatOnceAt512", 512, 400, everyOtherStep, false, { beatCue (0, 0.0) } },
        TransportCase { "BeatOnceAt333", 333, 600, everyOtherStep, false, { beatCue (0, 0.0) } },
        // Ardour's report, started in the middle of the third bar, and one in 6/8 counting eighths.
        TransportCase { "BarAndBeatInBarAt333", 333, 600, everyOtherStep, false, { barCue (0, 2, 1.5, 4.0f, 4) } },
        TransportCase { "SixEightAt512", 512, 400, everyOtherStep, false, { barCue (0, 1, 2.5, 6.0f, 8) } },
        // Locates: from an off step to an on step with time:beat, then from an on step to an
        // off step with Ardour's report.
        TransportCase { "LocatesAt333", 333, 600, everyOtherStep, false, { beatCue (0, 0.0), beatCue (100, 3.0), barCue (330, 0, 1.375, 4.0f, 4) } },
        TransportCase { "LocatesAt512", 512, 400, everyOtherStep, false, { barCue (0, 3, 0.0, 4.0f, 4), beatCue (70, 0.625), barCue (230, 1, 3.375, 4.0f, 4) } },
        // Stopped and started again where it stood, with every step on and the steps gating the
        // plugin's input: the lane is silent while the transport stands.
        TransportCase { "StopAndStartAt512", 512, 400, everyStep, true, { beatCue (0, 0.0), beatCue (150, 3.2, false), beatCue (250, 3.2) } },
        TransportCase { "StopAndStartAt333", 333, 600, everyStep, true, { barCue (0, 1, 0.0, 4.0f, 4), barCue (200, 1, 2.775, 4.0f, 4, false), barCue (400, 1, 2.775, 4.0f, 4) } },
        // As Ardour plays an audio track: the event input that takes MIDI gets none and no
        // transport either; the reports come through the input that takes the transport alone.
        TransportCase { "AudioTrackAt512", 512, 400, everyOtherStep, false, { barCue (0, 0, 0.0, 4.0f, 4), beatCue (200, 6.0) }, "transport" }),
    [] (const auto& p)
    { return std::string (p.param.name); });

// A patch:Set inside a block takes effect from that block's first sample in the LV2 build, as
// a parameter change the VST3 build is given before a block does: switching the lane off in the
// middle of an on step lets the input through from the block's start.
TEST (Lv2TimeParameters, APatchSetInsideABlockTakesEffectFromItsStart)
{
    const TransportCase c { "LaneOff", 333, 120, everyOtherStep, false, { beatCue (0, 0.0) } };
    constexpr int offBlock = 45, offFrame = 200; // step 2, an on step, spans samples 12000 to 18000
    SavedSetup setup (c.steps, c.stepsGateInput);
    ASSERT_GT (setup.state.getSize(), 0u);

    const auto input = makeInput (c);
    const auto lv2 = renderLv2 (c, setup.state, input, [] (qftest::LilvHost& host, int block)
                                {
                                    if (block == offBlock)
                                        host.addParameterChange (offFrame, quillfernUri + ":l0_on", 0.0f); });
    const auto vst3 = renderVst3 (c, setup.state, input, [] (juce::AudioPluginInstance& plugin, int block)
                                  {
                                      if (block == offBlock)
                                          plugin.getParameters()[qftest::parameterIndex (plugin, "L1 On")]->setValueNotifyingHost (0.0f); });
    ASSERT_FALSE (HasFailure());

    const auto difference = firstDifference (lv2, vst3, c.blockSize);
    EXPECT_TRUE (difference.empty()) << "the builds differ first at " << difference;

    const int start = offBlock * c.blockSize;
    ASSERT_EQ (expectedAt (c, start), Heard::plugin);
    EXPECT_TRUE (sounds (Heard::plugin, lv2, input, start - 1));

    for (int i = start; i < lv2.getNumSamples(); ++i)
        ASSERT_TRUE (sounds (Heard::input, lv2, input, i)) << "sample " << i;
}
} // namespace
#endif
