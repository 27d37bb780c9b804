#include "TestKit.h"

#include <cmath>
#include <map>
#include <vector>

// Real third-party effects from Debian's zam-plugins, hosted in lanes the way a user would
// load them.

namespace
{
using qftest::knobFor;
using qftest::parameterIndex;

const juce::String zamComp = "/usr/lib/vst3/ZamComp.vst3";
const juce::String zaMaximX2 = "/usr/lib/vst3/ZaMaximX2.vst3";

constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int maximLatency = 480;

juce::PluginDescription describe (const juce::String& path) { return qftest::describeBundle (path); }

std::unique_ptr<juce::AudioPluginInstance> createDirectly (const juce::String& path)
{
    juce::VST3PluginFormat format;
    juce::String error;
    return format.createInstanceFromDescription (describe (path), rate, block, error);
}

struct Host
{
    Host() : p (rate, block)
    {
        p->showWarning = [this] (const juce::String& message)
        { warnings.add (message); };
    }

    QuillfernProcessor* operator->() { return p.processor.get(); }
    qf::Lane& lane (int index) { return p->lanes[(size_t) index]; }

    juce::AudioPluginInstance* load (int laneIndex, const juce::String& path, const juce::MemoryBlock& state = {},
                                     bool restoring = false)
    {
        return qftest::loadAndWait (*p, laneIndex, describe (path), state, {}, restoring) ? lane (laneIndex).plugin.get() : nullptr;
    }

    // Every step of every lane on, in the pattern that plays.
    void allStepsOn()
    {
        for (auto& steps : p->patterns[0].steps)
            steps.store (0xffffffffu);
    }

    // Plays `input` (main pair) through the processor with the transport running from the
    // start, in host blocks of `hostBlock` samples; returns the main output.
    juce::AudioBuffer<float> play (const juce::AudioBuffer<float>& input, int hostBlock = block)
    {
        const int total = input.getNumSamples();
        juce::AudioBuffer<float> output (2, total);
        double ppq = 0.0;

        for (int pos = 0; pos < total; pos += hostBlock)
        {
            const int n = juce::jmin (hostBlock, total - pos);
            juce::AudioBuffer<float> buffer (4, n);
            buffer.clear();

            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input, ch, pos, n);

            p.playHead.set (120.0, ppq, true);
            p.process (buffer);

            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, pos, buffer, ch, 0, n);

            ppq += n * 120.0 / (60.0 * rate);
        }

        return output;
    }

    qftest::PreparedProcessor p;
    juce::StringArray warnings;
};

juce::AudioBuffer<float> sine (int numSamples, float amplitude, float hz)
{
    return qftest::makeBuffer (
        numSamples, [=] (int, int i)
        { return amplitude * std::sin (juce::MathConstants<float>::twoPi * hz * (float) i / (float) rate); },
        2);
}

juce::AudioBuffer<float> impulse (int numSamples, float height)
{
    return qftest::makeBuffer (
        numSamples, [=] (int, int i)
        { return i == 0 ? height : 0.0f; },
        2);
}

float rms (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    return b.getRMSLevel (channel, start, length);
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;

    return true;
}

} // namespace

//==============================================================================
TEST (ZamPlugins, AudioFlowsThroughAPlayingLane)
{
    // Each plugin's threshold knob goes to its lowest value: ZamComp then squashes the signal,
    // ZaMaximX2 drives it up to its ceiling.
    struct Row
    {
        juce::String path;
        float minRatio, maxRatio; // output RMS / input RMS once settled
    };

    const Row rows[] = { { zamComp, 0.0f, 0.1f }, { zaMaximX2, 2.0f, 5.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.path);
        Host h;
        auto* plugin = h.load (0, row.path);
        ASSERT_NE (plugin, nullptr);
        h.allStepsOn();

        const int threshold = parameterIndex (*plugin, "Threshold");
        const int knob = knobFor (h.lane (0), threshold);
        ASSERT_GE (knob, 0);
        h->apvts.getParameter (qf::kid (0, knob))->setValueNotifyingHost (0.0f);

        const auto input = sine (48000, 0.3f, 440.0f);
        const auto output = h.play (input);

        EXPECT_EQ (plugin->getParameters()[threshold]->getValue(), 0.0f); // the knob reached the plugin
        EXPECT_TRUE (allFinite (output));

        for (int ch = 0; ch < 2; ++ch)
        {
            const float ratio = rms (output, ch, 24000, 24000) / rms (input, ch, 24000, 24000);
            EXPECT_GT (ratio, row.minRatio) << "channel " << ch;
            EXPECT_LT (ratio, row.maxRatio) << "channel " << ch;
            EXPECT_GT (rms (output, ch, 24000, 24000), 1.0e-4f) << "channel " << ch;
        }

        EXPECT_TRUE (h.warnings.isEmpty());
    }
}

TEST (ZamPlugins, LatencyIsReportedAndCompensated)
{
    struct Row
    {
        const char* name;
        std::vector<juce::String> plugins; // lane by lane
        bool secondParallel, live, firstOff;
        int expected;
        bool plainDelay; // with the lanes fully wet, the output is the input delayed by `expected`
    };

    const Row rows[] = {
        { "one ZaMaximX2", { zaMaximX2 }, false, false, false, maximLatency, true },
        { "two in series", { zaMaximX2, zaMaximX2 }, false, false, false, 2 * maximLatency, true },
        { "two in parallel", { zaMaximX2, zaMaximX2 }, true, false, false, maximLatency, false },
        { "ZamComp then ZaMaximX2", { zamComp, zaMaximX2 }, false, false, false, maximLatency, false },
        { "ZaMaximX2 then ZamComp, in parallel", { zaMaximX2, zamComp }, true, false, false, maximLatency, false },
        // A switched-off lane passes its input delayed by its plugin's latency, which still counts.
        { "lane switched off", { zaMaximX2, zaMaximX2 }, false, false, true, 2 * maximLatency, true },
        { "Live mode", { zaMaximX2 }, false, true, false, 0, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Host h;
        const int lanes = (int) row.plugins.size();
        h->numLanes.store (lanes);

        for (int l = 0; l < lanes; ++l)
            ASSERT_NE (h.load (l, row.plugins[(size_t) l]), nullptr);

        h.allStepsOn();
        h->setParam (qf::lid (1, "parallel"), row.secondParallel ? 1.0f : 0.0f);
        h->setParam (qf::lid (0, "on"), row.firstOff ? 0.0f : 1.0f);
        h->setParam (qf::ids::lowLatency, row.live ? 1.0f : 0.0f);
        h->timerCallback();

        EXPECT_EQ (h->getLatencySamples(), row.expected);
        EXPECT_EQ (h->totalLatency.load(), row.expected);
        EXPECT_EQ (h.lane (0).pluginLatency.load(), row.plugins[0] == zamComp ? 0 : maximLatency);

        // Lanes dry only, global mix half way: the lanes' dry paths and the processor's dry
        // path each carry half of an impulse, which must come out once, whole.
        for (int l = 0; l < lanes; ++l)
            h->setParam (qf::lid (l, "mix"), 0.0f);

        h->setParam (qf::ids::mix, 0.5f);
        const auto out = h.play (impulse (3 * block, 1.0f), 300);

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (out.getSample (ch, row.expected), 1.0f, 1.0e-6f) << "channel " << ch;
            int elsewhere = 0;

            for (int i = 0; i < out.getNumSamples(); ++i)
                if (i != row.expected && std::abs (out.getSample (ch, i)) > 1.0e-6f)
                    ++elsewhere;

            EXPECT_EQ (elsewhere, 0) << "channel " << ch;
        }

        if (! row.plainDelay)
            continue;

        // ZaMaximX2 at its defaults passes a quiet signal unchanged but late; fully wet lanes
        // then give exactly the input delayed by the reported latency, while their gates open.
        for (int l = 0; l < lanes; ++l)
            h->setParam (qf::lid (l, "mix"), 1.0f);

        const auto input = sine (8 * block, 0.3f, 440.0f);
        const auto wet = h.play (input, 300);

        for (int ch = 0; ch < 2; ++ch)
        {
            float error = 0.0f;

            for (int i = 0; i < input.getNumSamples(); ++i)
                error = juce::jmax (error, std::abs (wet.getSample (ch, i) - (i >= row.expected ? input.getSample (ch, i - row.expected) : 0.0f)));

            EXPECT_LT (error, 1.0e-5f) << "channel " << ch;
        }
    }
}

TEST (ZamPlugins, PluginsOwnStateSurvivesTheHandOver)
{
    // ZamComp with a few settings far from their defaults; its state goes into a fresh load.
    auto source = createDirectly (zamComp);
    ASSERT_NE (source, nullptr);
    source->prepareToPlay (rate, block);

    const std::map<juce::String, float> settings { { "Attack", 0.8f }, { "Ratio", 0.6f }, { "Threshold", 0.25f }, { "Makeup", 0.4f } };

    for (const auto& [name, value] : settings)
    {
        const int index = parameterIndex (*source, name);
        ASSERT_GE (index, 0) << name;
        source->getParameters()[index]->setValue (value);
    }

    juce::AudioBuffer<float> buffer (2, block);
    buffer.clear();
    juce::MidiBuffer midi;
    source->processBlock (buffer, midi);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    constexpr float preset = 0.123f;

    for (const bool restoring : { false, true })
    {
        SCOPED_TRACE (restoring ? "restoring" : "fresh");
        Host h;

        for (int k = 0; k < qf::knobsPerLane; ++k)
            h->apvts.getParameter (qf::kid (1, k))->setValueNotifyingHost (preset);

        auto* plugin = h.load (1, zamComp, state, restoring);
        ASSERT_NE (plugin, nullptr);

        for (const auto& [name, value] : settings)
        {
            const int index = parameterIndex (*plugin, name);
            EXPECT_NEAR (plugin->getParameters()[index]->getValue(), value, 1.0e-4f) << name;

            // A fresh load shows the restored settings on the knobs; a restored lane keeps its own.
            const int knob = knobFor (h.lane (1), index);
            ASSERT_GE (knob, 0) << name;
            EXPECT_NEAR (h->apvts.getParameter (qf::kid (1, knob))->getValue(), restoring ? preset : value, 1.0e-4f) << name;
        }

        for (auto* param : plugin->getParameters())
        {
            if (param->isAutomatable())
            {
                EXPECT_NEAR (param->getValue(), source->getParameters()[param->getParameterIndex()]->getValue(), 1.0e-4f)
                    << param->getName (100);
            }
        }
    }

    source->releaseResources();
}

// ZamComp is a mono effect with a mono sidechain input: its two input channels are the lane's
// signal (both sides summed) and the sidechain, never left and right.
TEST (ZamPlugins, AMonoEffectWithASidechainHearsBothSides)
{
    Host h;
    auto* plugin = h.load (0, zamComp);
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getTotalNumInputChannels(), 2);
    h.allStepsOn();

    for (int side = 0; side < 2; ++side)
    {
        SCOPED_TRACE (side == 0 ? "left only" : "right only");
        auto input = sine (24000, 0.3f, 440.0f);
        input.clear (1 - side, 0, input.getNumSamples());

        const auto output = h.play (input);

        // Half the level (the sum of the sides, halved), on both outputs, whichever side it came in.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (rms (output, ch, 12000, 12000) / rms (input, side, 12000, 12000), 0.5f, 0.05f) << "channel " << ch;
    }
}

// The zam plugins expose their program as a parameter flagged for program changes. Writing a
// knob into it makes the plugin load that program over the settings it was just given, so
// automatic links leave it out; a link made by hand is still honoured.
TEST (ZamPlugins, AutomaticLinksLeaveTheProgramParameterOut)
{
    auto source = createDirectly (zamComp);
    ASSERT_NE (source, nullptr);
    source->prepareToPlay (rate, block);
    const int ratio = parameterIndex (*source, "Ratio");
    const int program = parameterIndex (*source, "Current Program");
    ASSERT_GE (ratio, 0);
    ASSERT_GE (program, 0);
    source->getParameters()[ratio]->setValue (0.6f);

    juce::AudioBuffer<float> buffer (2, block);
    buffer.clear();
    juce::MidiBuffer midi;
    source->processBlock (buffer, midi);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    source->releaseResources();

    // A fresh load with the plugin's settings: the knobs show them, and the first blocks send
    // every linked knob back.
    Host h;
    h.allStepsOn();
    auto* plugin = h.load (0, zamComp, state);
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (knobFor (h.lane (0), program), -1);
    EXPECT_GE (knobFor (h.lane (0), ratio), 0);

    h.play (sine (4 * block, 0.5f, 440.0f));
    EXPECT_NEAR (plugin->getParameters()[ratio]->getValue(), 0.6f, 1.0e-4f);

    h->mapKnob (0, 7, program);
    EXPECT_EQ (h.lane (0).knobParam[7], program);
}
