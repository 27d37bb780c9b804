#include "TestKit.h"
#include "TestPlugins.h"
#include "editor/EditorKit.h"

#include "engine/Modulation.h"

#include <functional>
#include <set>

using namespace qftest;

namespace
{
// Steps are counted from 0 here, as in the patterns' bit masks; loop start and end count from
// 1, as their parameters do.
//
// At this tempo a quarter note lasts 16384 samples at any sample rate, so positions are exact
// binary fractions and a 1/16 step lasts exactly 4096 samples.
constexpr int step = 4096;
double exactTempo (double sampleRate) { return sampleRate * 60.0 / 16384.0; }

// The retrigger window at 48 kHz: 2 ms.
constexpr int window48k = 96;

constexpr juce::uint32 allSteps = 0xffffffffu;

using Input = std::function<float (int channel, int sample)>;

float silence (int, int) { return 0.0f; }

// An impulse at `at` (left and right as given, sidechain silent), else silence.
Input impulseAt (int at, float left = 1.0f, float right = -0.5f)
{
    return [=] (int ch, int i)
    { return i != at ? 0.0f : (ch == 0 ? left : (ch == 1 ? right : 0.0f)); };
}

struct TimedMessage
{
    int time;
    juce::MidiMessage message;
};

// A processor driven as a host drives it: consecutive host blocks, a transport that moves on
// with them (position and sample time), input by absolute sample, and MIDI at absolute times.
struct Session
{
    explicit Session (double sampleRate = 48000.0, int blockSize = 512)
        : p (sampleRate, blockSize), rate (sampleRate), bpm (exactTempo (sampleRate))
    {
    }

    // Runs `total` samples in host blocks of `hostBlock`; returns the main output.
    juce::AudioBuffer<float> run (int total, const Input& input = silence, const std::vector<TimedMessage>& midi = {},
                                  int hostBlock = 512)
    {
        juce::AudioBuffer<float> out (2, total);

        for (int done = 0; done < total;)
        {
            const int n = juce::jmin (hostBlock, total - done);
            const int start = now;
            auto block = makeBuffer (n, [&] (int ch, int i)
                                     { return input (ch, start + i); });

            juce::MidiBuffer events;
            for (const auto& e : midi)
                if (e.time >= now && e.time < now + n)
                    events.addEvent (e.message, e.time - now);

            p.playHead.set (bpm, ppqOf (now) + ppqOffset, playing);
            p.playHead.info.setTimeInSamples (now + timeOffset);
            p.process (block, events);

            // Host blocks no longer than a sub-block leave their steps behind whole.
            if (n <= p->blockSize && now >= 0)
            {
                stepMap.resize ((size_t) (now + n), -2);
                std::copy (p->stepAt.begin(), p->stepAt.begin() + n, stepMap.begin() + now);
            }

            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, done, block, ch, 0, n);

            done += n;
            now += n;
        }

        return out;
    }

    double ppqOf (int sample) const { return (double) sample * bpm / (60.0 * rate); }

    void lane (int l, const char* name, float value) { p->setParam (qf::lid (l, name), value); }
    void global (const char* id, float value) { p->setParam (id, value); }

    void steps (int l, juce::uint32 on, juce::uint32 starts = 0)
    {
        p->patterns[0].steps[(size_t) l] = on;
        p->patterns[0].starts[(size_t) l] = starts;
    }

    PreparedProcessor p;
    double rate, bpm;
    double ppqOffset = 0.0;
    bool playing = true;
    int now = 0;
    int timeOffset = 0;       // host sample time minus `now`, for starts before the bar
    std::vector<int> stepMap; // the step of every sample run so far (-2 where unknown)
};

float rawParam (Session& s, const juce::String& id) { return s.p->apvts.getRawParameterValue (id)->load(); }

// What an echo plugin (y = x + feedback * y[-delay]) made of the input it recorded, advancing
// only on the host samples it actually processed.
std::vector<float> echoOf (const RecordingPlugin& plugin, int channel, int total, int delay, float feedback)
{
    std::vector<float> wet ((size_t) total, 0.0f), ring ((size_t) delay, 0.0f);
    size_t pos = 0;

    for (int t = 0; t < total; ++t)
    {
        if (plugin.ran[(size_t) t] == 0)
            continue;

        const float y = plugin.tape.getSample (channel, t) + feedback * ring[pos];
        ring[pos] = y;
        pos = (pos + 1) % (size_t) delay;
        wet[(size_t) t] = y;
    }

    return wet;
}

bool ranOver (const RecordingPlugin& plugin, int from, int to, char expected)
{
    for (int t = from; t < to; ++t)
        if (plugin.ran[(size_t) t] != expected)
            return false;
    return true;
}

juce::String describe (const RecordingPlugin::Event& e)
{
    return juce::String (e.time) + ": " + juce::String::toHexString (e.bytes.data(), e.numBytes);
}
} // namespace

//==============================================================================
// Gate envelope

TEST (LaneProcessing, GateOpensAndClosesAtTheAttackAndReleaseTimes)
{
    // A plugin that outputs 1 into a silent input makes the lane's output the gate itself.
    // Step 0 is the only on-step: the gate opens from the first sample and closes after 4096.
    const struct
    {
        double sampleRate;
        float attack, release;
        int openAt, closedAt;
    } cases[] {
        { 44100.0, 0.1f, 1.0f, 4, 44 },       // 4.41 samples to open: the fifth sample is fully open
        { 8000.0, 0.1f, 1.3f, 0, 10 },        // under one sample: open at once
        { 48000.0, 2.01f, 7.77f, 96, 372 },   // 96.48 and 372.96 samples
        { 96000.0, 0.1f, 1.05f, 9, 100 },     // 9.6 and 100.8 samples
        { 48000.0, 20.01f, 15.3f, 960, 734 }, // longer than a sub-block: the gate carries across
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate " + std::to_string (c.sampleRate) + " attack " + std::to_string (c.attack) + " release " + std::to_string (c.release));
        Session s (c.sampleRate, 512);
        install (*s.p, 0, std::make_unique<ConstantPlugin> (std::vector<float> { 1.0f, 1.0f }));
        s.lane (0, "attack", c.attack);
        s.lane (0, "release", c.release);
        s.steps (0, 1u);

        const auto out = s.run (step + 2048);
        const double attackSamples = rawParam (s, qf::lid (0, "attack")) * 0.001 * c.sampleRate;
        const double releaseSamples = rawParam (s, qf::lid (0, "release")) * 0.001 * c.sampleRate;

        EXPECT_NEAR (out.getSample (0, 0), attackSamples > 1.0 ? 1.0 / attackSamples : 1.0, 1e-5);

        for (int i = 0; i < c.openAt; ++i)
            ASSERT_LT (out.getSample (0, i), 1.0f) << i;
        EXPECT_EQ (out.getSample (0, c.openAt), 1.0f);
        EXPECT_EQ (out.getSample (0, step - 1), 1.0f);

        EXPECT_NEAR (out.getSample (0, step), 1.0 - 1.0 / releaseSamples, 1e-5);
        for (int i = 0; i < c.closedAt; ++i)
            ASSERT_GT (out.getSample (0, step + i), 0.0f) << i;
        EXPECT_EQ (out.getSample (0, step + c.closedAt), 0.0f);
        EXPECT_EQ (out.getSample (1, step + c.closedAt), 0.0f);
    }
}

TEST (LaneProcessing, GateTimesFollowANewSampleRate)
{
    // Attack 1 ms: 48 samples to open at 48 kHz, then 96 once the host prepares at 96 kHz.
    Session s (48000.0, 512);
    install (*s.p, 0, std::make_unique<ConstantPlugin> (std::vector<float> { 1.0f, 1.0f }));
    s.lane (0, "attack", 1.0f);
    s.lane (0, "release", 1.0f);
    s.steps (0, 1u);
    EXPECT_NEAR (s.run (256).getSample (0, 0), 1.0f / 48.0f, 1e-6f);

    s.steps (0, 0u);
    EXPECT_EQ (s.run (256).getSample (0, 255), 0.0f);

    s.p->prepareToPlay (96000.0, 512);
    s.rate = 96000.0;
    s.bpm = exactTempo (96000.0);
    s.now = 0;
    s.steps (0, 1u);
    EXPECT_NEAR (s.run (256).getSample (0, 0), 1.0f / 96.0f, 1e-6f);
}

TEST (LaneProcessing, RetriggeredStepsDipToSilenceInTheirFirstTwoMilliseconds)
{
    // 48 kHz, attack 0.1 ms (4.8 samples), release 1 ms; the lane's output is its gate.
    enum Kind
    {
        dip,
        hold,
        open
    };
    const struct
    {
        const char* what;
        float loopStart, loopEnd;
        juce::uint32 on, starts;
        int at;
        Kind kind;
    } cases[] {
        { "a new note right after an on-step", 1, 32, 0b11u, 0b10u, step, dip },
        { "a tied step", 1, 32, 0b11u, 0u, step, hold },
        { "a new note after an off-step", 1, 32, 0b10u, 0b10u, step, open },
        { "the loop's first step follows its last", 1, 2, 0b11u, 0b01u, 2 * step, dip },
        { "the loop's first step after an off last step", 3, 4, 0b0110u, 0b0100u, 2 * step, open },
        { "step 0 after step 31", 1, 32, 1u | (1u << 31), 1u, 32 * step, dip },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Session s;
        install (*s.p, 0, std::make_unique<ConstantPlugin> (std::vector<float> { 1.0f, 1.0f }));
        s.lane (0, "attack", 0.1f);
        s.lane (0, "release", 1.0f);
        s.global ("loopStart", c.loopStart);
        s.global ("loopEnd", c.loopEnd);
        s.steps (0, c.on, c.starts);

        const auto out = s.run (c.at + 2 * window48k + 64);
        auto gate = [&] (int i)
        { return out.getSample (0, i); };

        switch (c.kind)
        {
            case dip:
                EXPECT_EQ (gate (c.at - 1), 1.0f);
                for (int j = 0; j < window48k; ++j)
                    ASSERT_LT (gate (c.at + j), gate (c.at + j - 1)) << j;
                EXPECT_LT (gate (c.at + window48k - 1), 1e-4f);
                EXPECT_GT (gate (c.at + window48k), gate (c.at + window48k - 1));
                EXPECT_EQ (gate (c.at + window48k + 4), 1.0f);
                break;
            case hold:
                for (int j = -1; j < 2 * window48k; ++j)
                    ASSERT_EQ (gate (c.at + j), 1.0f) << j;
                break;
            case open:
                EXPECT_EQ (gate (c.at - 1), 0.0f);
                EXPECT_NEAR (gate (c.at), 1.0f / 4.8f, 1e-5f);
                EXPECT_EQ (gate (c.at + 4), 1.0f);
                break;
        }
    }
}

//==============================================================================
// Steps modes

TEST (LaneProcessing, StepsModesGateTheInputTheOutputOrThePlugin)
{
    // Step 0 is off, the others on; the transport stops at 12288. An echo (delay 300, feedback
    // 0.5) at lane mix 0.5. The gate is fully closed before 4096 and after 12340, fully open
    // from 4100 to 12288.
    constexpr int stopAt = 3 * step, total = 5 * step, delay = 300;
    constexpr float feedback = 0.5f;

    const struct
    {
        const char* what;
        bool send, pluginGate;
        bool inputGated, onlyAroundSteps, outputGated;
    } cases[] {
        { "steps cut the effect", false, false, false, false, true },
        { "steps gate the effect's input", true, false, true, false, false },
        { "steps switch the plugin", false, true, false, true, true },
        { "switching wins over gating the input", true, true, false, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Session s;
        auto* echo = install (*s.p, 0, std::make_unique<EchoPlugin> (delay, feedback));
        s.lane (0, "attack", 0.1f);
        s.lane (0, "release", 1.0f);
        s.lane (0, "mix", 0.5f);
        s.lane (0, "send", c.send ? 1.0f : 0.0f);
        s.lane (0, "pluginGate", c.pluginGate ? 1.0f : 0.0f);
        s.steps (0, allSteps & ~1u);

        juce::AudioBuffer<float> out (2, total);
        const auto first = s.run (stopAt, testSignal);
        s.playing = false;
        const auto second = s.run (total - stopAt, testSignal);
        for (int ch = 0; ch < 2; ++ch)
        {
            out.copyFrom (ch, 0, first, ch, 0, stopAt);
            out.copyFrom (ch, stopAt, second, ch, 0, total - stopAt);
        }

        const auto closed = [&] (int t)
        { return t < step || t >= stopAt + 52; };
        const auto opened = [&] (int t)
        { return t >= step + 4 && t < stopAt; };

        // Where the plugin ran.
        if (c.onlyAroundSteps)
        {
            EXPECT_TRUE (ranOver (*echo, 0, step, 0));
            EXPECT_TRUE (ranOver (*echo, step, stopAt + 40, 1));
            EXPECT_TRUE (ranOver (*echo, stopAt + 52, total, 0));
        }
        else
        {
            EXPECT_TRUE (ranOver (*echo, 0, total, 1));
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto wet = echoOf (*echo, ch, total, delay, feedback);

            for (int t = 0; t < total; ++t)
            {
                const float in = testSignal (ch, t);

                if (echo->ran[(size_t) t] != 0)
                {
                    const float expectedInput = c.inputGated && closed (t) ? 0.0f : in;
                    if (closed (t) || opened (t))
                    {
                        ASSERT_FLOAT_EQ (echo->tape.getSample (ch, t), expectedInput) << "input, channel " << ch << " at " << t;
                    }
                }

                const bool gatedShut = c.outputGated && closed (t);
                if (gatedShut)
                {
                    ASSERT_EQ (out.getSample (ch, t), in) << "output, channel " << ch << " at " << t;
                }
                else if (closed (t) || opened (t))
                {
                    ASSERT_NEAR (out.getSample (ch, t), 0.5f * in + 0.5f * wet[(size_t) t], 1e-5f)
                        << "output, channel " << ch << " at " << t;
                }
            }

            // Gating the input leaves the echo ringing on after the transport stops.
            if (c.inputGated)
            {
                float tail = 0.0f;
                for (int t = stopAt + 52; t < stopAt + 2000; ++t)
                    tail = juce::jmax (tail, std::abs (wet[(size_t) t]));
                EXPECT_GT (tail, 0.05f);
            }
        }
    }
}

TEST (LaneProcessing, SwitchedPluginStartsEarlyByItsLatency)
{
    // Step 1 is the only on-step. A plugin that delays by its reported latency must already be
    // running that much earlier so its output is there when the step begins; the lane's output
    // is then the input delayed by the latency, sample for sample. At 120 bpm the step edges
    // fall between samples (6000 per step), so rounding must not shift the start either.
    const struct
    {
        double bpm;
        int latency;
    } cases[] {
        { 0, 0 },
        { 0, 1000 },
        { 0, step - 1 },
        { 0, step },
        { 0, step + 500 },
        { 120, 0 },
        { 120, 1 },
        { 120, 999 },
        { 120, 1000 },
        { 120, 1001 },
        { 120, 3333 },
        { 120, 5999 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("bpm " + std::to_string (c.bpm) + " latency " + std::to_string (c.latency));
        Session s (48000.0, 1024);
        if (c.bpm > 0)
            s.bpm = c.bpm;

        auto* plugin = install (*s.p, 0, std::make_unique<DelayPlugin> (c.latency));
        s.lane (0, "attack", 0.1f);
        s.lane (0, "release", 1.0f);
        s.lane (0, "pluginGate", 1.0f);
        s.steps (0, 0b10u);
        s.p->timerCallback();
        ASSERT_EQ (s.p->lanes[0].pluginLatency.load(), c.latency);

        // Where the step lies comes from a first pass without the plugin's notes.
        constexpr int total = 5 * step;
        Session probe (48000.0, 1024);
        probe.bpm = s.bpm;
        probe.run (total, silence, {}, 1024);
        const auto& map = probe.stepMap;
        const auto onStart = (int) (std::find (map.begin(), map.end(), 1) - map.begin());
        const auto onEnd = (int) (std::find (map.begin() + onStart, map.end(), 2) - map.begin());
        ASSERT_LT (onEnd, total - 100);
        if (c.bpm == 0)
        {
            ASSERT_EQ (onStart, step);
        }
        const int firstRun = juce::jmax (0, onStart - c.latency);

        // A note that arrives once the plugin runs reaches it where it happened.
        const std::vector<TimedMessage> midi { { firstRun + 4, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 90) } };
        const auto out = s.run (total, testSignal, midi, 1024);

        EXPECT_TRUE (ranOver (*plugin, 0, firstRun, 0));
        EXPECT_TRUE (ranOver (*plugin, firstRun, onEnd + 40, 1));
        EXPECT_TRUE (ranOver (*plugin, onEnd + 52, total, 0));

        // The first call starts at the first running sample, with a play head moved there.
        ASSERT_FALSE (plugin->calls.empty());
        const auto& firstCall = plugin->calls.front();
        EXPECT_EQ (firstCall.hostTime, firstRun);
        EXPECT_EQ (firstCall.offset, firstRun % 1024);
        EXPECT_NEAR (firstCall.ppq, s.ppqOf (firstRun), 1e-9);

        const auto events = plugin->eventsOf (0);
        ASSERT_EQ (events.size(), 1u);
        EXPECT_EQ (events[0].time, 4);
        EXPECT_TRUE (events[0].message().isNoteOn());

        for (int ch = 0; ch < 2; ++ch)
            for (int t = 0; t < total; ++t)
                ASSERT_NEAR (out.getSample (ch, t), t < c.latency ? 0.0f : testSignal (ch, t - c.latency), 1e-6f)
                    << "channel " << ch << " at " << t;
    }
}

TEST (LaneProcessing, SwitchedPluginRunsWhileItsStepIsOnOrItsGateIsOpen)
{
    // A plugin that outputs 1 into silence makes the output the gate. Steps 1, 3, 4 and 6 are
    // on, step 4 starts a new note (a dip to 0 inside an on-step), and the transport stops
    // half way through step 6. The plugin must run exactly on the samples where its step is
    // on, the gate is open, or the gate has just closed, and once per such stretch of a
    // sub-block.
    Session s (48000.0, 512);
    auto* plugin = install (*s.p, 0, std::make_unique<ConstantPlugin> (std::vector<float> { 1.0f, 1.0f }));
    s.lane (0, "attack", 2.01f);
    s.lane (0, "release", 7.77f);
    s.lane (0, "pluginGate", 1.0f);
    const juce::uint32 on = (1u << 1) | (1u << 3) | (1u << 4) | (1u << 6);
    s.steps (0, on, 1u << 4);

    constexpr int stopAt = 6 * step + 2000, total = 8 * step;
    auto out = s.run (stopAt);
    s.playing = false;
    const auto rest = s.run (total - stopAt);
    out.setSize (2, total, true);
    for (int ch = 0; ch < 2; ++ch)
        out.copyFrom (ch, stopAt, rest, ch, 0, total - stopAt);

    int expectedCalls = 0;
    for (int t = 0; t < total; ++t)
    {
        const int stepHere = s.stepMap[(size_t) t];
        const bool stepOn = stepHere >= 0 && ((on >> stepHere) & 1u) != 0;
        const bool running = stepOn || out.getSample (0, t) > 0.0f || (t > 0 && out.getSample (0, t - 1) > 0.0f);
        ASSERT_EQ (plugin->ran[(size_t) t] != 0, running) << "at " << t << ", step " << stepHere;

        const bool subBlockStart = (t < stopAt ? t : t - stopAt) % 512 == 0;
        if (running && (subBlockStart || plugin->ran[(size_t) t - 1] == 0))
            ++expectedCalls;
    }

    EXPECT_EQ ((int) plugin->calls.size(), expectedCalls);

    // Idle stretches really are there: between steps 1 and 3, and after the stop.
    EXPECT_EQ (plugin->ran[(size_t) (2 * step + 1000)], 0);
    EXPECT_EQ (plugin->ran[(size_t) (stopAt + 400)], 0);
}

TEST (LaneProcessing, SwitchedPluginLeavesNothingOfAnEarlierBlockOnceIdle)
{
    // A plugin whose output is NaN, on step 0 only. On step 1 its gate closes within 48 samples
    // and it goes idle for the rest of that block; what it wrote there a block earlier must not
    // come back, even multiplied by the shut gate.
    Session s;
    install (*s.p, 0, std::make_unique<ConstantPlugin> (std::vector<float> { std::nanf (""), std::nanf ("") }));
    s.lane (0, "attack", 0.1f);
    s.lane (0, "release", 1.0f);
    s.lane (0, "pluginGate", 1.0f);
    s.steps (0, 1u);

    const auto out = s.run (2 * step, testSignal);

    for (int t = step + 64; t < 2 * step; ++t)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (out.getSample (ch, t), testSignal (ch, t)) << "at " << t;
}

TEST (LaneProcessing, SwitchedPluginRunsOnTheSampleItsGateClosesAcrossABlockEdge)
{
    // The transport stops with the gate open; it closes about 48 samples later (release 1 ms).
    // The host then splits its blocks at each of several points around there, so that in one
    // of them the gate reaches 0 on the first sample of a block: that sample still runs, as
    // the gate before it was open.
    bool edgeSeen = false;

    for (int split = 40; split <= 56; ++split)
    {
        SCOPED_TRACE ("split " + std::to_string (split));
        Session s;
        auto* plugin = install (*s.p, 0, std::make_unique<ConstantPlugin> (std::vector<float> { 1.0f, 1.0f }));
        s.lane (0, "attack", 0.1f);
        s.lane (0, "release", 1.0f);
        s.lane (0, "pluginGate", 1.0f);
        s.steps (0, allSteps);

        constexpr int stopAt = 2048;
        s.run (stopAt);
        s.playing = false;
        const auto before = s.run (split);
        const auto after = s.run (256);

        auto gate = [&] (int i)
        { return i < split ? before.getSample (0, i) : after.getSample (0, i - split); };

        for (int i = 1; i < split + 256; ++i)
            ASSERT_EQ (plugin->ran[(size_t) (stopAt + i)] != 0, gate (i) > 0.0f || gate (i - 1) > 0.0f) << "at " << i;

        edgeSeen = edgeSeen || (gate (split) == 0.0f && gate (split - 1) > 0.0f);
    }

    EXPECT_TRUE (edgeSeen);
}

TEST (LaneProcessing, SwitchedPluginLooksAheadAcrossTheLoopEnd)
{
    // Step 0 is the only on-step; the plugin (latency 1000) must start 1000 samples before it
    // comes round again at the start of the loop, also from a count-in before the first bar.
    const struct
    {
        const char* what;
        float loopEnd;
        int from, firstRun;
    } cases[] {
        { "a loop of two steps", 2, 0, 2 * step - 1000 },
        { "the full loop, from its last step", 32, 31 * step, 32 * step - 1000 },
        { "the count-in before bar one", 32, -2 * step, -1000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Session s;
        auto* plugin = install (*s.p, 0, std::make_unique<DelayPlugin> (1000));
        s.lane (0, "pluginGate", 1.0f);
        s.lane (0, "release", 1.0f);
        s.global ("loopEnd", c.loopEnd);
        s.steps (0, 1u);
        s.p->timerCallback();

        // The recorder's tape starts at host time 0: shift everything to keep times positive.
        s.now = c.from;
        s.timeOffset = 4 * step;
        s.run (c.firstRun + 2000 - c.from, testSignal);

        const int at = c.firstRun + s.timeOffset;
        const int stepStart = at + 1000;
        // The loop of two steps starts on its on-step: idle only once step 1 has released.
        const int idleFrom = c.from + s.timeOffset + (c.loopEnd == 2 ? step + 100 : 0);
        EXPECT_TRUE (ranOver (*plugin, idleFrom, at, 0));
        EXPECT_TRUE (ranOver (*plugin, at, stepStart + 1000, 1));
    }
}

TEST (LaneProcessing, SwitchedPluginMidiStaysWithinTheSliceBudget)
{
    // Releases held while idle count 20 bytes each and come first; what is left of the 60000
    // bytes takes the segment's own events at their size + 16. 2048 held note-offs leave room
    // for 1002 of the 1500 note-ons that follow.
    Session s (48000.0, 512);
    auto* plugin = install (*s.p, 0, std::make_unique<RecordingPlugin>());
    s.lane (0, "pluginGate", 1.0f);
    s.steps (0, 0b10u);

    std::vector<TimedMessage> midi;
    for (int ch = 1; ch <= 16; ++ch)
        for (int note = 0; note < 128; ++note)
            midi.push_back ({ 1000, juce::MidiMessage::noteOff (ch, note) });
    for (int i = 0; i < 1500; ++i)
        midi.push_back ({ step + 10, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 90) });

    s.run (step + 512, silence, midi);

    ASSERT_EQ (plugin->calls.size(), 1u);
    const auto events = plugin->eventsOf (0);
    ASSERT_EQ (events.size(), 2048u + 1002u);
    EXPECT_TRUE (events[2047].message().isNoteOff());
    EXPECT_EQ (events[2047].time, 0);
    EXPECT_TRUE (events[2048].message().isNoteOn());
    EXPECT_EQ (events[2048].time, 10);
}

TEST (LaneProcessing, ReleasesHeldWhileTheSwitchedPluginIsIdleArriveWhenItRunsAgain)
{
    using M = juce::MidiMessage;
    auto bytes = [] (const M& m)
    { return juce::String::toHexString (m.getRawData(), m.getRawDataSize()); };

    // Sent at 1000 while the plugin is idle (step 1 is the first on-step); expected at time 0
    // of the first running segment, which starts 96 samples into the host block at 4000.
    const struct
    {
        const char* what;
        std::vector<M> idle;
        std::vector<M> delivered;
    } cases[] {
        { "note-off", { M::noteOff (1, 60) }, { M::noteOff (1, 60, (juce::uint8) 0) } },
        { "note-on at velocity 0", { M::noteOn (2, 61, (juce::uint8) 0) }, { M::noteOff (2, 61, (juce::uint8) 0) } },
        { "note-on", { M::noteOn (1, 60, (juce::uint8) 100) }, {} },
        { "all notes off", { M::controllerEvent (3, 123, 0) }, { M::controllerEvent (3, 123, 0) } },
        { "all sound off", { M::controllerEvent (4, 120, 0) }, { M::controllerEvent (4, 123, 0) } },
        { "sustain released", { M::controllerEvent (5, 64, 0) }, { M::controllerEvent (5, 64, 0) } },
        { "sustain at 63", { M::controllerEvent (5, 64, 63) }, { M::controllerEvent (5, 64, 0) } },
        { "sustain pressed", { M::controllerEvent (5, 64, 64) }, {} },
        { "another controller", { M::controllerEvent (1, 7, 100) }, {} },
        { "several, in order per channel",
          { M::noteOff (16, 5), M::noteOff (1, 62), M::controllerEvent (1, 64, 0), M::noteOff (1, 60),
            M::controllerEvent (1, 123, 0), M::noteOff (1, 62) },
          { M::controllerEvent (1, 64, 0), M::controllerEvent (1, 123, 0), M::noteOff (1, 60, (juce::uint8) 0),
            M::noteOff (1, 62, (juce::uint8) 0), M::noteOff (16, 5, (juce::uint8) 0) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Session s (48000.0, 512);
        auto* plugin = install (*s.p, 0, std::make_unique<RecordingPlugin>());
        s.lane (0, "pluginGate", 1.0f);
        s.steps (0, 0b10u);

        std::vector<TimedMessage> midi;
        for (const auto& m : c.idle)
            midi.push_back ({ 1000, m });
        midi.push_back ({ step + 104, M::noteOn (1, 72, (juce::uint8) 90) }); // played while running

        s.run (2 * step, silence, midi, 1000);

        ASSERT_GE (plugin->calls.size(), 2u);
        const auto& first = plugin->calls.front();
        EXPECT_EQ (first.hostTime, step);
        EXPECT_EQ (first.offset, 96);

        std::vector<juce::String> expected, got;
        for (const auto& m : c.delivered)
            expected.push_back ("0: " + bytes (m));
        expected.push_back ("104: " + bytes (M::noteOn (1, 72, (juce::uint8) 90)));

        for (const auto& e : plugin->eventsOf (0))
            got.push_back (describe (e));

        EXPECT_EQ (got, expected);

        // Delivered once only.
        for (size_t call = 1; call < plugin->calls.size(); ++call)
            EXPECT_EQ (plugin->calls[call].numEvents, 0) << "call " << call;
    }
}

//==============================================================================
// What the plugin gets and what the lane makes of its output

TEST (LaneProcessing, PluginInputChannels)
{
    // Coefficients of (L, R, sidechain L, sidechain R) in each plugin input channel.
    using Mix = std::array<float, 4>;
    constexpr float g6 = 1.99526231f, gMinus24 = 0.0630957344f;

    const struct
    {
        const char* what;
        int ins, outs;
        float inGain;
        bool laneSidechain, sidechainBus, send;
        std::vector<Mix> channels;
    } cases[] {
        { "mono", 1, 1, 0.0f, false, true, false, { { 0.5f, 0.5f, 0, 0 } } },
        { "mono with gain", 1, 1, 6.0f, true, true, false, { { 0.5f * g6, 0.5f * g6, 0, 0 } } },
        { "stereo", 2, 2, -24.0f, false, true, false, { { gMinus24, 0, 0, 0 }, { 0, gMinus24, 0, 0 } } },
        { "mono in, stereo out", 1, 2, 0.0f, false, true, false, { { 0.5f, 0.5f, 0, 0 }, { 0, 0, 0, 0 } } }, // one input: hears both sides
        { "sidechain", 4, 2, 6.0f, true, true, false, { { g6, 0, 0, 0 }, { 0, g6, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } } },
        { "sidechain off", 4, 2, 0.0f, false, true, false, { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } } },
        { "three channels", 3, 2, 0.0f, true, true, false, { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 0, 0 } } },
        { "six outputs", 2, 6, 0.0f, true, true, false, { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } } },
        { "mono, steps gate the input", 1, 1, 6.0f, false, true, true, { { 0.5f * g6, 0.5f * g6, 0, 0 } } },
        { "sidechain, steps gate the input", 4, 2, 0.0f, true, true, true, { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } } },
        { "host sidechain disabled", 4, 2, 0.0f, true, false, false, { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Session s;
        auto* plugin = install (*s.p, 0, std::make_unique<RecordingPlugin> (c.ins, c.outs));
        s.lane (0, "inGain", c.inGain);
        s.lane (0, "sidechain", c.laneSidechain ? 1.0f : 0.0f);
        if (! c.sidechainBus)
        {
            ASSERT_TRUE (s.p->getBus (true, 1)->enable (false));
        }
        s.lane (0, "send", c.send ? 1.0f : 0.0f);
        s.lane (0, "attack", 0.1f);
        s.steps (0, 0b10u); // the gate opens half way: only with the input gated may the input follow it

        s.run (2 * step, testSignal);

        ASSERT_FALSE (plugin->calls.empty());
        EXPECT_EQ (plugin->calls.front().numChannels, (int) c.channels.size());

        for (size_t ch = 0; ch < c.channels.size(); ++ch)
            for (int t = 0; t < 2 * step; t += 7)
            {
                if (c.send && t >= step && t < step + 5)
                    continue; // the gate is rising

                const float gate = c.send && t < step ? 0.0f : 1.0f;
                const auto& k = c.channels[ch];
                const float expected = gate * (k[0] * testSignal (0, t) + k[1] * testSignal (1, t)) + k[2] * testSignal (2, t) + k[3] * testSignal (3, t);
                ASSERT_NEAR (plugin->tape.getSample ((int) ch, t), expected, 1e-5f) << "channel " << ch << " at " << t;
            }
    }
}

TEST (LaneProcessing, GatedInputFollowsTheGateAsItRises)
{
    // Steps gate the effect's input: while the gate opens (1/4.8 per sample from the start of
    // step 1) the plugin gets the input times the input gain times the gate, sample by sample.
    Session s;
    auto* plugin = install (*s.p, 0, std::make_unique<RecordingPlugin>());
    s.lane (0, "send", 1.0f);
    s.lane (0, "inGain", 6.0f);
    s.lane (0, "attack", 0.1f);
    s.steps (0, 0b10u);

    s.run (step + 512, testSignal);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (plugin->tape.getSample (ch, step - 1), 0.0f);
        for (int j = 0; j < 6; ++j)
            EXPECT_NEAR (plugin->tape.getSample (ch, step + j),
                         testSignal (ch, step + j) * 1.99526231f * juce::jmin (1.0f, (float) (j + 1) / 4.8f), 1e-5f)
                << "channel " << ch << " sample " << j;
    }
}

TEST (LaneProcessing, WetChannelsAndTheLaneBlend)
{
    // A plugin that outputs a fixed level per channel into an input that is silent except for
    // an impulse (1 left, 0.5 right) at 2000, with the gate open: away from the impulse the
    // output is the wet part only, at the impulse wet plus dry.
    constexpr int at = 2000;
    constexpr float g6 = 1.99526231f, gMinus24 = 0.0630957344f, halfRoot2 = 0.707106781f;

    const struct
    {
        const char* what;
        std::vector<float> levels;
        int mode;
        float mix, out, pan;
        bool phase;
        float wetLeft, wetRight, dry;
    } cases[] {
        { "crossfade", { 0.25f, 0.5f }, 0, 0.3f, 0, 0, false, 0.25f * 0.3f, 0.5f * 0.3f, 0.7f },
        { "even fade", { 0.25f, 0.5f }, 1, 0.5f, 0, 0, false, 0.25f * halfRoot2, 0.5f * halfRoot2, halfRoot2 },
        { "add effect", { 0.25f, 0.5f }, 2, 0.5f, 0, 0, false, 0.125f, 0.25f, 1.0f },
        { "effect only", { 0.25f, 0.5f }, 3, 0.25f, 0, 0, false, 0.0625f, 0.125f, 0.0f },
        { "pan left keeps the left wet side only", { 0.25f, 0.5f }, 0, 0.5f, 0, -1.0f, false, 0.125f, 0.0f, 0.5f },
        { "pan half right", { 0.25f, 0.5f }, 0, 0.5f, 0, 0.5f, false, 0.0625f, 0.25f, 0.5f },
        { "output gain", { 0.25f, 0.5f }, 0, 0.5f, 6.0f, 0, false, 0.125f * g6, 0.25f * g6, 0.5f },
        { "polarity inverts the wet only", { 0.25f, 0.5f }, 0, 0.5f, 0, 0, true, -0.125f, -0.25f, 0.5f },
        { "all together", { 0.25f, 0.5f }, 2, 1.0f, -24.0f, 1.0f, true, 0.0f, -0.5f * gMinus24, 1.0f },
        { "mono output feeds both sides", { 0.25f }, 0, 1.0f, 0, 0, false, 0.25f, 0.25f, 0.0f },
        { "six outputs: the first two", { 0.25f, 0.5f, 0.7f, 0.8f, 0.9f, 0.95f }, 0, 1.0f, 0, 0, false, 0.25f, 0.5f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Session s;
        s.p->meterViewers = 1; // as with the editor open
        install (*s.p, 0, std::make_unique<ConstantPlugin> (c.levels));
        s.lane (0, "attack", 0.1f);
        s.lane (0, "mixMode", (float) c.mode);
        s.lane (0, "mix", c.mix);
        s.lane (0, "out", c.out);
        s.lane (0, "pan", c.pan);
        s.lane (0, "phase", c.phase ? 1.0f : 0.0f);
        s.steps (0, allSteps);

        const auto out = s.run (4096, impulseAt (at, 1.0f, 0.5f));

        EXPECT_NEAR (out.getSample (0, at - 1), c.wetLeft, 1e-5f);
        EXPECT_NEAR (out.getSample (1, at - 1), c.wetRight, 1e-5f);
        EXPECT_NEAR (out.getSample (0, at + 1), c.wetLeft, 1e-5f);
        EXPECT_NEAR (out.getSample (0, at) - c.wetLeft, c.dry, 1e-5f);
        EXPECT_NEAR (out.getSample (1, at) - c.wetRight, 0.5f * c.dry, 1e-5f);
        EXPECT_NEAR (s.p->lanes[0].peak.load(), juce::jmax (std::abs (c.wetLeft), std::abs (c.wetRight)), 1e-5f);
    }
}

namespace
{
// Doubles its input (after a delay, when given one) and notes, call by call, whether it was
// handed the lanes' shared scratch buffer or another one: the chain's own.
class WhereRunPlugin : public DelayPlugin
{
public:
    WhereRunPlugin (const juce::AudioBuffer<float>& scratchToWatch, int inputs, int outputs, int latency)
        : DelayPlugin (latency, 2.0f, inputs, outputs), scratch (scratchToWatch)
    {
        inScratch.reserve (64);
    }

    std::vector<bool> inScratch;

protected:
    void render (juce::AudioBuffer<float>& buffer) override
    {
        const float* given = buffer.getReadPointer (0);
        const float* shared = scratch.getReadPointer (0);

        if (inScratch.size() < inScratch.capacity())
            inScratch.push_back (given >= shared && given < shared + scratch.getNumSamples());

        DelayPlugin::render (buffer);
    }

private:
    const juce::AudioBuffer<float>& scratch;
};
} // namespace

TEST (LaneProcessing, ALaneThatPutsOutOnlyItsEffectRunsItOnTheChainsOwnBuffer)
{
    // Once the gate is open, a lane that keeps nothing of its input but its plugin's output hands
    // the plugin the chain's buffer to process in place, gains applied there. A dry part, a side
    // that hears nothing of the plugin, or a delay to line the input up with needs the input
    // kept apart: the plugin gets the shared scratch buffer, which is blended back.
    const struct
    {
        const char* what;
        const char* setting; // a lane setting moved from where it rests, if any
        float value;
        bool inPlace;
        int inputs = 2, outputs = 2, latency = 0;
        bool parallel = false;
        std::array<float, 4> expected {}; // left from left and right, right from left and right; all 0: not checked
        juce::uint32 steps = allSteps;
    } cases[] {
        { "every setting at rest", nullptr, 0.0f, true, 2, 2, 0, false, { 2.0f, 0.0f, 0.0f, 2.0f } },
        { "polarity", "phase", 1.0f, true, 2, 2, 0, false, { -2.0f, 0.0f, 0.0f, -2.0f } },
        { "a mono plugin, on both sides", nullptr, 0.0f, true, 1, 1, 0, false, { 1.0f, 1.0f, 1.0f, 1.0f } },
        { "a mono input, a silent right output", nullptr, 0.0f, true, 1, 2, 0, false, { 1.0f, 1.0f, 0.0f, 0.0f } },
        { "a mono output, on both sides", nullptr, 0.0f, true, 2, 1, 0, false, { 2.0f, 0.0f, 2.0f, 0.0f } },
        { "send mode", "send", 1.0f, true },
        { "send mode, the gate shut", "send", 1.0f, false, 2, 2, 0, false, {}, 0u },
        { "switched", "pluginGate", 1.0f, true },
        { "effect only, full mix", "mixMode", 3.0f, true },
        { "input gain", "inGain", -0.5f, true },
        { "output gain", "out", 0.5f, true },
        { "pan", "pan", 0.1f, true },
        { "pan hard left", "pan", -1.0f, false },
        { "mix below full", "mix", 0.99f, false },
        { "even fade keeps a trace of the input at full mix", "mixMode", 1.0f, false },
        { "a latent plugin", nullptr, 0.0f, false, 2, 2, 64 },
        { "a member of a parallel group", nullptr, 0.0f, false, 2, 2, 0, true },
    };

    const Input input = [] (int ch, int i)
    { return std::sin (0.01f * (float) i) * (ch == 0 ? 1.0f : -0.5f); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Session s;
        s.p->meterViewers = 1; // as with the editor open
        auto* plugin = install (*s.p, 0, std::make_unique<WhereRunPlugin> (s.p->laneScratch, c.inputs, c.outputs, c.latency));
        s.lane (0, "attack", 0.1f);
        s.steps (0, c.steps);

        if (c.setting != nullptr)
            s.lane (0, c.setting, c.value);

        if (c.parallel)
        {
            install (*s.p, 1, std::make_unique<DelayPlugin> (0));
            s.lane (1, "parallel", 1.0f);
            s.p->numLanes = 2;
        }

        s.p->timerCallback();

        const auto out = s.run (8 * 512, input);

        // The first block opens the gate.
        ASSERT_EQ (plugin->inScratch.size(), 8u);
        for (size_t k = 1; k < 8; ++k)
            EXPECT_EQ (plugin->inScratch[k], ! c.inPlace) << "call " << k;

        if (c.expected == std::array<float, 4> {})
            continue;

        // What the plugin made of the input, to the bit, and the lane's meter sees it.
        float largest = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 512; i < out.getNumSamples(); ++i)
            {
                const float expected = c.expected[(size_t) ch * 2] * input (0, i) + c.expected[(size_t) ch * 2 + 1] * input (1, i);
                ASSERT_EQ (out.getSample (ch, i), expected) << ch << " " << i;
                largest = juce::jmax (largest, std::abs (expected));
            }

        EXPECT_EQ (s.p->lanes[0].peak.load(), largest);
    }
}

//==============================================================================
// Latency

TEST (LaneProcessing, LatentLanesStaySampleAligned)
{
    // An impulse at 3000 must come out once, at the chain's latency, whatever the blend.
    struct Spike
    {
        int at;
        float gain;
    };
    const struct
    {
        const char* what;
        std::function<void (Session&)> setup;
        int latency;
        std::vector<Spike> spikes;
    } cases[] {
        { "a latent lane under the global mix",
          [] (Session& s)
          { install (*s.p, 0, std::make_unique<DelayPlugin> (1000)); s.global ("mix", 0.5f); },
          1000,
          { { 4000, 1.0f } } },
        { "a latent lane at lane mix 0.5",
          [] (Session& s)
          { install (*s.p, 0, std::make_unique<DelayPlugin> (1000)); s.lane (0, "mix", 0.5f); },
          1000,
          { { 4000, 1.0f } } },
        { "a latent lane in send mode",
          [] (Session& s)
          { install (*s.p, 0, std::make_unique<DelayPlugin> (1000)); s.lane (0, "mix", 0.5f); s.lane (0, "send", 1.0f); },
          1000,
          { { 4000, 1.0f } } },
        { "a latent lane switched by its steps",
          [] (Session& s)
          { install (*s.p, 0, std::make_unique<DelayPlugin> (1000)); s.lane (0, "mix", 0.5f); s.lane (0, "pluginGate", 1.0f); },
          1000,
          { { 4000, 1.0f } } },
        { "bypass",
          [] (Session& s)
          { install (*s.p, 0, std::make_unique<DelayPlugin> (1000, 3.0f)); s.global ("bypass", 1.0f); },
          1000,
          { { 4000, 1.0f } } },
        { "two lanes in a row",
          [] (Session& s)
          {
              s.p->numLanes = 2;
              install (*s.p, 0, std::make_unique<DelayPlugin> (64));
              install (*s.p, 1, std::make_unique<DelayPlugin> (256));
              s.global ("mix", 0.5f);
          },
          320,
          { { 3320, 1.0f } } },
        { "a parallel group of 64, 0 and 256 samples",
          [] (Session& s)
          {
              s.p->numLanes = 3;
              install (*s.p, 0, std::make_unique<DelayPlugin> (64, 2.0f));
              install (*s.p, 1, std::make_unique<DelayPlugin> (0, 0.5f));
              install (*s.p, 2, std::make_unique<DelayPlugin> (256, 1.25f));
              s.lane (1, "parallel", 1.0f);
              s.lane (2, "parallel", 1.0f);
          },
          256,
          { { 3256, 1.75f } } }, // 1 + (2 - 1) + (0.5 - 1) + (1.25 - 1)
        { "a parallel group after a latent lane, under the global mix",
          [] (Session& s)
          {
              s.p->numLanes = 4;
              install (*s.p, 0, std::make_unique<DelayPlugin> (100));
              install (*s.p, 1, std::make_unique<DelayPlugin> (64, 2.0f));
              install (*s.p, 2, std::make_unique<DelayPlugin> (0, 0.5f));
              install (*s.p, 3, std::make_unique<DelayPlugin> (256, 1.25f));
              s.lane (2, "parallel", 1.0f);
              s.lane (3, "parallel", 1.0f);
              s.global ("mix", 0.5f);
          },
          356,
          { { 3356, 0.5f * 1.75f + 0.5f } } },
        // Its input passes delayed as its plugin would delay it, so that the latency stays.
        { "a lane switched off",
          [] (Session& s)
          { install (*s.p, 0, std::make_unique<DelayPlugin> (1000, 3.0f)); s.lane (0, "on", 0.0f); },
          1000,
          { { 4000, 1.0f } } },
        { "a plugin too wide to run",
          [] (Session& s)
          { install (*s.p, 0, std::make_unique<DelayPlugin> (500, 3.0f, 32, 2)); s.global ("mix", 0.5f); },
          500,
          { { 3500, 1.0f } } },
        { "Live mode does not align",
          [] (Session& s)
          { install (*s.p, 0, std::make_unique<DelayPlugin> (1000)); s.lane (0, "mix", 0.5f); s.global ("lowLatency", 1.0f); },
          0,
          { { 3000, 0.5f }, { 4000, 0.5f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Session s;
        c.setup (s);
        for (int l = 0; l < s.p->numLanes.load(); ++l)
        {
            s.lane (l, "attack", 0.1f);
            s.steps (l, allSteps);
        }
        s.p->timerCallback();

        EXPECT_EQ (s.p->totalLatency.load(), c.latency);
        EXPECT_EQ (s.p->getLatencySamples(), c.latency);

        const auto out = s.run (3 * step, impulseAt (3000));

        for (int t = 0; t < 3 * step; ++t)
        {
            float expected = 0.0f;
            for (const auto& spike : c.spikes)
                if (spike.at == t)
                    expected += spike.gain;

            ASSERT_NEAR (out.getSample (0, t), expected, 1e-5f) << "left at " << t;
            ASSERT_NEAR (out.getSample (1, t), -0.5f * expected, 1e-5f) << "right at " << t;
        }
    }
}

TEST (LaneProcessing, ALatencyThatChangesFadesItsDelaysWithoutPlayingSilence)
{
    // A plugin reports 300 samples, then none, then 300 again. The lanes blend at mix 0, so the
    // output is their dry paths alone, which must follow each change without a jump and without
    // ever playing silence or old audio: between the two delays, never further from the ramp's
    // own slope than the fade adds, and exactly 300 (or 0) late once the fade is over. At the
    // start of the stream the first 300 samples are silence, as the input before it was.
    const struct
    {
        const char* what;
        bool parallel;
    } cases[] { { "a lane of its own", false }, { "a member of a parallel group", true } };
    const int phase = 4 * 512, latency = 300;
    const int latencies[] { latency, 0, latency };
    const float slope = 0.0001f;
    const Input ramp = [slope] (int ch, int t)
    { return (ch == 0 ? 1.0f : -1.0f) * slope * (float) (t + 1); };
    const int fade = qf::AlignDelay::fadeLengthFor (48000.0);
    // A delay that appears waits for a block's worth of history more than it needs at most.
    const int settled = latency + 512 + fade;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Session s;
        s.p->numLanes = 2;
        install (*s.p, 0, std::make_unique<DelayPlugin> (0));
        auto* reporting = install (*s.p, 1, std::make_unique<DelayPlugin> (0));
        s.lane (1, "parallel", c.parallel ? 1.0f : 0.0f);

        for (int l = 0; l < 2; ++l)
        {
            s.lane (l, "mix", 0.0f);
            s.steps (l, allSteps);
        }

        for (int k = 0; k < 3; ++k)
        {
            SCOPED_TRACE (testing::Message() << "phase " << k);
            reporting->setLatencySamples (latencies[k]);
            s.p->timerCallback();
            ASSERT_EQ (s.p->totalLatency.load(), latencies[k]);
            const auto out = s.run (phase, ramp); // the session counts the samples on
            const int d = latencies[k];
            const int before = k > 0 ? latencies[k - 1] : d;

            for (int ch = 0; ch < 2; ++ch)
                for (int t = 0; t < phase; ++t)
                {
                    const int at = k * phase + t;
                    const float y = out.getSample (ch, t);

                    if (k == 0)
                    {
                        ASSERT_NEAR (y, t < d ? 0.0f : ramp (ch, at - d), 1e-6f) << "channel " << ch << " at " << t;
                        continue;
                    }

                    const float a = ramp (ch, at - before), b = ramp (ch, at - d);
                    ASSERT_GE (y, juce::jmin (a, b) - 1e-6f) << "channel " << ch << " at " << t;
                    ASSERT_LE (y, juce::jmax (a, b) + 1e-6f) << "channel " << ch << " at " << t;

                    const float previous = t > 0 ? out.getSample (ch, t - 1) : ramp (ch, at - 1 - before);
                    ASSERT_LE (std::abs (y - previous), 1.5f * slope) << "a jump: channel " << ch << " at " << t;

                    if (t >= settled)
                    {
                        ASSERT_NEAR (y, b, 1e-6f) << "channel " << ch << " at " << t;
                    }
                }
        }
    }
}

//==============================================================================
// Lanes that pass their input

TEST (LaneProcessing, LanesThatCannotRunPassTheirAlignedInput)
{
    // The plugins here scale by -1 and delay by 100 when they do run. A lane without a
    // plugin, with one that has no outputs, or switched off also forgets its gate and
    // modulation.
    const struct
    {
        const char* what;
        int ins, outs;
        bool on, holdLock, runs, resetsGate;
    } cases[] {
        { "no plugin", -1, -1, true, false, false, true },
        { "no outputs", 2, 0, true, false, false, true },
        { "switched off", 2, 2, false, false, false, true },
        { "32 inputs", 32, 2, true, false, false, false },
        { "32 outputs", 2, 32, true, false, false, false },
        { "31 channels run", 31, 31, true, false, true, false },
        { "lane held by the message thread", 2, 2, true, true, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Session s;
        RecordingPlugin* plugin = nullptr;
        if (c.ins >= 0)
            plugin = install (*s.p, 0, std::make_unique<DelayPlugin> (100, -1.0f, c.ins, c.outs));
        s.lane (0, "attack", 0.1f);
        s.lane (0, "on", c.on ? 1.0f : 0.0f);
        s.steps (0, allSteps);
        s.p->timerCallback();
        // A plugin's latency counts whether its lane is on or off.
        const int latency = s.p->lanes[0].pluginLatency.load();
        EXPECT_EQ (latency, plugin != nullptr ? 100 : 0);

        // Echo suppression holds until the lane has run its plugin again.
        auto& lane = s.p->lanes[0];
        lane.suppressEcho = true;
        lane.gate = 0.5f;
        lane.modValue = 0.25f;

        juce::AudioBuffer<float> out;
        if (c.holdLock)
        {
            const qf::LaneLock::ScopedLockType held (lane.lock);
            out = s.run (2048, testSignal);
        }
        else
        {
            out = s.run (2048, testSignal);
        }

        if (plugin != nullptr)
        {
            EXPECT_EQ (plugin->calls.empty(), ! c.runs);
        }
        EXPECT_EQ (lane.suppressEcho.load(), ! c.runs);

        if (c.resetsGate)
        {
            EXPECT_EQ (lane.gate, 0.0f);
            EXPECT_EQ (lane.modValue.load(), -1.0f);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int t = latency + 10; t < 2048; ++t)
                ASSERT_NEAR (out.getSample (ch, t), (c.runs ? -1.0f : 1.0f) * testSignal (ch, t - latency), 1e-6f)
                    << "channel " << ch << " at " << t;
    }
}

namespace
{
// A tone for the tests of lanes that come back: `frequency` Hz at 0.5, each side its own phase.
float toneAt (double frequency, int channel, int t, double rate = 48000.0)
{
    return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * t / rate + 0.7 * channel);
}

// The amplitude of a tone of `frequency` in out[from, from + count): with whole periods of it and
// of any other tone used here in that stretch, the other tones add nothing.
float amplitudeOf (const juce::AudioBuffer<float>& out, int channel, int from, int count, double frequency, double rate = 48000.0)
{
    double re = 0.0, im = 0.0;
    for (int t = from; t < from + count; ++t)
    {
        const double phase = juce::MathConstants<double>::twoPi * frequency * t / rate;
        re += out.getSample (channel, t) * std::cos (phase);
        im += out.getSample (channel, t) * std::sin (phase);
    }
    return (float) (2.0 * std::sqrt (re * re + im * im) / count);
}
} // namespace

TEST (LaneProcessing, ALaneComingBackPlaysNothingOfTheAudioBeforeItWentAway)
{
    // Two lanes of plugins that delay by their latency (600 and 1000 samples), both at mix 1:
    // with their plugins and delays current the chain puts out its input, delayed. Lane 2 goes
    // away (switched off, the chain bypassed, or out of use) while a 440 Hz tone plays; the input
    // changes to silence or to a 660 Hz tone; lane 2 comes back. From then on nothing of the
    // first tone may come out, neither from its plugin's delay line nor from a delay that missed
    // blocks; a lane switched on must not step from one sample to the next more than the new
    // tone does (attack 0.1 ms, a tenth of a step at 660 Hz).
    enum class Away
    {
        switchedOff,
        bypassed,
        outOfUse
    };
    const struct
    {
        const char* what;
        Away away;
        bool parallel;
        const char* mode; // the lane parameter set to 1 for its steps mode, or none
        bool silenceAfter;
    } cases[] {
        { "switched off, in series, to silence", Away::switchedOff, false, nullptr, true },
        { "switched off, in series, to another tone", Away::switchedOff, false, nullptr, false },
        { "switched off, in a group, to silence", Away::switchedOff, true, nullptr, true },
        { "switched off, in a group, to another tone", Away::switchedOff, true, nullptr, false },
        { "switched off in send mode", Away::switchedOff, false, "send", false },
        { "switched off in the switched mode", Away::switchedOff, false, "pluginGate", false },
        { "switched off in a group in send mode", Away::switchedOff, true, "send", false },
        { "bypassed, in series, to silence", Away::bypassed, false, nullptr, true },
        { "bypassed, in series, to another tone", Away::bypassed, false, nullptr, false },
        { "bypassed, in a group, to another tone", Away::bypassed, true, nullptr, false },
        { "out of use, in series, to silence", Away::outOfUse, false, nullptr, true },
        { "out of use, in series, to another tone", Away::outOfUse, false, nullptr, false },
        { "out of use, in a group, to silence", Away::outOfUse, true, nullptr, true },
        { "out of use, in a group, to another tone", Away::outOfUse, true, nullptr, false },
    };

    constexpr double oldTone = 440.0, newTone = 660.0;
    constexpr int away = 16 * 512, back = 24 * 512, window = 9600; // 88 and 132 periods
    const float ownStep = (float) (2.0 * 0.5 * std::sin (juce::MathConstants<double>::pi * newTone / 48000.0));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Session s;
        s.p->numLanes = 2;
        install (*s.p, 0, std::make_unique<DelayPlugin> (600));
        install (*s.p, 1, std::make_unique<DelayPlugin> (1000));

        for (int l = 0; l < 2; ++l)
        {
            s.lane (l, "mix", 1.0f);
            s.lane (l, "attack", 0.1f);
            s.steps (l, allSteps);
            if (c.mode != nullptr)
                s.lane (l, c.mode, 1.0f);
        }

        if (c.parallel)
            s.lane (1, "parallel", 1.0f);

        s.p->timerCallback();

        auto goAway = [&] (bool gone)
        {
            switch (c.away)
            {
                case Away::switchedOff: s.lane (1, "on", gone ? 0.0f : 1.0f); break;
                case Away::bypassed: s.global ("bypass", gone ? 1.0f : 0.0f); break;
                case Away::outOfUse: s.p->numLanes = gone ? 1 : 2; break;
            }
            s.p->timerCallback();
        };

        const Input input = [&] (int ch, int t)
        { return t < away ? toneAt (oldTone, ch, t) : (c.silenceAfter ? 0.0f : toneAt (newTone, ch, t)); };

        auto out = s.run (away, input);
        goAway (true);
        s.run (back - away, input);
        goAway (false);
        out = s.run (window + 1024, input);

        for (int ch = 0; ch < 2; ++ch)
        {
            float largest = 0.0f, largestStep = 0.0f;
            int stepAt = 0;
            for (int t = 0; t < window; ++t)
            {
                largest = juce::jmax (largest, std::abs (out.getSample (ch, t)));
                const float step = std::abs (out.getSample (ch, t) - out.getSample (ch, t == 0 ? 0 : t - 1));
                if (step > largestStep)
                {
                    largestStep = step;
                    stepAt = t;
                }
            }

            if (c.silenceAfter)
                EXPECT_LE (largest, 1e-6f) << "channel " << ch;
            else
                EXPECT_LT (amplitudeOf (out, ch, 0, window, oldTone), 0.005f) << "channel " << ch;

            if (c.away == Away::switchedOff)
                EXPECT_LE (largestStep, c.silenceAfter ? 1e-6f : 1.1f * ownStep) << "channel " << ch << " at " << stepAt;

            // Back in time: the chain's input, as late as both lanes' latencies in series, or as
            // the slower one in a group.
            const int latency = c.parallel ? 1000 : 1600;
            for (int t = window; t < window + 1024; ++t)
                ASSERT_NEAR (out.getSample (ch, t), input (ch, back + t - latency), 1e-5f) << "channel " << ch << " at " << t;
        }
    }
}

TEST (LaneProcessing, SwitchingALaneOffResetsItsGate)
{
    Session s;
    install (*s.p, 0, std::make_unique<ConstantPlugin> (std::vector<float> { 1.0f, 1.0f }));
    s.lane (0, "attack", 2.01f); // 96.48 samples
    s.steps (0, allSteps);

    s.run (1024);
    EXPECT_EQ (s.p->lanes[0].gate, 1.0f);

    s.lane (0, "on", 0.0f);
    const auto off = s.run (512, testSignal);
    EXPECT_EQ (s.p->lanes[0].gate, 0.0f);
    EXPECT_EQ (off.getSample (0, 100), testSignal (0, 1024 + 100));

    // Back on, the gate opens from nothing again.
    s.lane (0, "on", 1.0f);
    const auto on = s.run (512);
    EXPECT_NEAR (on.getSample (0, 0), 1.0f / 96.48f, 1e-4f);
    EXPECT_EQ (on.getSample (0, 96), 1.0f);
}

TEST (LaneProcessing, PluginWiderThanItsBufferWaitsForTheTimerToPrepareIt)
{
    Session s;
    auto* plugin = install (*s.p, 0, std::make_unique<DelayPlugin> (0, -1.0f));
    s.lane (0, "attack", 0.1f);
    s.steps (0, allSteps);

    // The plugin changes its layout after loading: six inputs now.
    ASSERT_TRUE (plugin->setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::discreteChannels (6)));
    const auto before = s.run (512, testSignal);

    EXPECT_TRUE (plugin->calls.empty());
    EXPECT_TRUE (s.p->lanes[0].needsPrepare.load());
    for (int t = 0; t < 512; ++t)
        ASSERT_EQ (before.getSample (0, t), testSignal (0, t)) << t;

    s.p->timerCallback();
    EXPECT_FALSE (s.p->lanes[0].needsPrepare.load());
    EXPECT_EQ (plugin->prepareCount, 1);
    EXPECT_EQ (s.p->lanes[0].pluginBuffer.getNumChannels(), 6);

    const auto after = s.run (512, testSignal);
    ASSERT_FALSE (plugin->calls.empty());
    EXPECT_EQ (plugin->calls.front().numChannels, 6);
    EXPECT_NEAR (after.getSample (0, 100), -testSignal (0, 512 + 100), 1e-6f);
}

TEST (LaneProcessing, PlayHeadFollowsTheSubBlocks)
{
    // A 1000-sample host block runs as sub-blocks of 512 and 488: the plugin is called for each
    // with its play head moved to the sub-block, and gets the sub-block's MIDI.
    Session s (48000.0, 512);
    auto* plugin = install (*s.p, 0, std::make_unique<RecordingPlugin>());
    s.steps (0, allSteps);
    s.now = 5000;

    s.run (1000, testSignal, { { 5700, juce::MidiMessage::noteOn (1, 48, (juce::uint8) 80) } }, 1000);

    ASSERT_EQ (plugin->calls.size(), 2u);
    EXPECT_EQ (plugin->calls[0].numSamples, 512);
    EXPECT_EQ (plugin->calls[0].offset, 0);
    EXPECT_EQ (plugin->calls[0].hostTime, 5000);
    EXPECT_EQ (plugin->calls[1].numSamples, 488);
    EXPECT_EQ (plugin->calls[1].offset, 512);
    EXPECT_EQ (plugin->calls[1].hostTime, 5512);
    EXPECT_NEAR (plugin->calls[1].ppq, 5512.0 / 16384.0, 1e-9);

    EXPECT_EQ (plugin->calls[0].numEvents, 0);
    const auto events = plugin->eventsOf (1);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].time, 188);
}

//==============================================================================
// Knob values and modulation

namespace
{
// A lane with a parameter plugin whose first parameter is linked to knob 1.
struct KnobSession : Session
{
    explicit KnobSession (int lanes = 1) : Session (48000.0, 64)
    {
        p->numLanes = lanes;
        for (int l = 0; l < lanes; ++l)
        {
            plugins.push_back (install (*p, l, std::make_unique<ParameterPlugin> (2)));
            p->lanes[(size_t) l].knobParam[0] = 0;
            p->lanes[(size_t) l].knobParam[1] = 1;
            steps (l, allSteps);
        }
    }

    // The modulation target of lane `l` after one block at `ppq`, read back from the value sent
    // to its plugin: from a smoothed value of 0 a block moves 0.35 of the way to the target.
    float firstTarget (int l, double ppq, int knob = 0)
    {
        for (auto& lane : p->lanes)
            lane.modSmoothed = 0.0f;

        ppqOffset = ppq - ppqOf (now);
        run (64);
        const float sent = p->lanes[(size_t) l].modValue.load();
        EXPECT_EQ (plugins[(size_t) l]->params[(size_t) knob]->value, sent);
        return sent / 0.35f;
    }

    std::vector<ParameterPlugin*> plugins;
};
} // namespace

TEST (LaneProcessing, LfoShapesAndStepCurve)
{
    // Cycle = 2^modRate steps; 1/16 steps are 0.25 quarter notes.
    const struct
    {
        const char* what;
        int source;
        int modRate;
        float globalRate;
        double ppq;
        float value;
    } cases[] {
        { "square, 4 steps, start", qf::modSquare, 2, 1, 0.0, 1.0f },
        { "square, 4 steps, 0.25", qf::modSquare, 2, 1, 0.25, 1.0f },
        { "square, 4 steps, 0.49", qf::modSquare, 2, 1, 0.49, 1.0f },
        { "square, 4 steps, 0.5", qf::modSquare, 2, 1, 0.5, 0.0f },
        { "square, 4 steps, 0.99", qf::modSquare, 2, 1, 0.99, 0.0f },
        { "square, 4 steps, next cycle", qf::modSquare, 2, 1, 1.25, 1.0f },
        { "saw up, 1 step", qf::modSawUp, 0, 1, 0.0625, 0.25f },
        { "saw up, 1 step, later cycle", qf::modSawUp, 0, 1, 0.3125, 0.25f },
        { "saw up, 32 steps", qf::modSawUp, 5, 1, 2.0, 0.25f },
        { "saw down, 2 steps", qf::modSawDown, 1, 1, 0.125, 0.75f },
        { "triangle, rising", qf::modTriangle, 2, 1, 0.25, 0.5f },
        { "triangle, top", qf::modTriangle, 2, 1, 0.5, 1.0f },
        { "triangle, falling", qf::modTriangle, 2, 1, 0.875, 0.25f },
        { "sine, start", qf::modSine, 2, 1, 0.0, 0.5f },
        { "sine, top", qf::modSine, 2, 1, 0.25, 1.0f },
        { "sine, bottom", qf::modSine, 2, 1, 0.75, 0.0f },
        { "square at 1/8 steps, 0.9", qf::modSquare, 2, 3, 0.9, 1.0f },
        { "square at 1/8 steps, 1.1", qf::modSquare, 2, 3, 1.1, 0.0f },
        { "step curve", qf::modStepCurve, 2, 1, 1.25, 0.8f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KnobSession s;
        s.global ("rate", c.globalRate);
        s.lane (0, "modSrc", (float) c.source);
        s.lane (0, "modRate", (float) c.modRate);
        s.p->patterns[0].curve[0][5] = 0.8f;
        s.p->patterns[1].curve[0][5] = 0.1f;
        s.p->patterns[0].curve[0][6] = 0.3f;

        EXPECT_NEAR (s.firstTarget (0, c.ppq), c.value, 1e-5f);
    }
}

TEST (LaneProcessing, ModulationTargetsOneKnobAndStopsWithTheTransport)
{
    KnobSession s;
    s.lane (0, "modSrc", (float) qf::modSawUp);
    s.lane (0, "modRate", 0.0f);
    s.lane (0, "modTarget", 2.0f);
    s.p->setParam (qf::kid (0, 0), 0.3f);
    s.p->setParam (qf::kid (0, 1), 0.6f);

    // Knob 2 is modulated, knob 1 keeps its own value.
    EXPECT_NEAR (s.firstTarget (0, 0.0625, 1), 0.25f, 1e-5f);
    EXPECT_FLOAT_EQ (s.plugins[0]->params[0]->value, 0.3f);

    // With the transport stopped there is no step: the target is the knob's own value.
    s.playing = false;
    EXPECT_NEAR (s.firstTarget (0, 0.0625, 1), 0.6f, 1e-5f);
    EXPECT_FLOAT_EQ (s.plugins[0]->params[1]->value, 0.35f * 0.6f);

    // A lane switched off shows no modulation.
    s.lane (0, "on", 0.0f);
    s.run (64);
    EXPECT_EQ (s.p->lanes[0].modValue.load(), -1.0f);
}

TEST (LaneProcessing, RandomLfoIsRepeatableAndDiffersBetweenLanes)
{
    auto sequence = [] (int l)
    {
        KnobSession s (2);
        for (int k = 0; k < 2; ++k)
        {
            s.lane (k, "modSrc", (float) qf::modRandom);
            s.lane (k, "modRate", 0.0f); // one cycle per step
        }

        std::vector<float> values;
        for (int cycle = 0; cycle < 8; ++cycle)
        {
            const float early = s.firstTarget (l, 0.25 * cycle + 0.01);
            const float late = s.firstTarget (l, 0.25 * cycle + 0.2);
            EXPECT_EQ (early, late) << "cycle " << cycle;
            EXPECT_GE (early, 0.0f);
            EXPECT_LE (early, 1.0f + 1e-5f);
            values.push_back (early);
        }
        return values;
    };

    const auto lane0 = sequence (0);
    EXPECT_EQ (sequence (0), lane0);

    const auto lane1 = sequence (1);
    int differing = 0;
    for (size_t i = 0; i < lane0.size(); ++i)
        differing += lane0[i] != lane1[i] ? 1 : 0;
    EXPECT_GE (differing, 6);

    EXPECT_GE (std::set<float> (lane0.begin(), lane0.end()).size(), 6u);
}

TEST (LaneProcessing, ModDepthScalesTheSwingAroundTheKnobAndAStoppedTransportGlidesBack)
{
    // A square of 4 steps (one quarter note): high for the first half, low for the second. The
    // knob sits at 0.4; in 64-sample blocks the smoothing settles well within each half.
    const struct
    {
        float depth, high, low;
    } cases[] {
        { 0.0f, 0.4f, 0.4f },
        { 0.5f, 0.7f, 0.2f },
        { 1.0f, 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("depth " + std::to_string (c.depth));
        KnobSession s;
        s.lane (0, "modSrc", (float) qf::modSquare);
        s.lane (0, "modRate", 2.0f);
        s.lane (0, "modDepth", c.depth);
        s.p->setParam (qf::kid (0, 0), 0.4f);
        auto& param = *s.plugins[0]->params[0];

        s.run (8192 - 64);
        EXPECT_NEAR (param.value, c.high, 1e-5f);
        s.run (8192);
        EXPECT_NEAR (param.value, c.low, 1e-5f);

        // Stopped: each block moves 0.35 of the way back to the knob's value.
        s.playing = false;
        const float from = param.value;
        s.run (64);
        EXPECT_NEAR (param.value, from + (0.4f - from) * 0.35f, 1e-6f);
        EXPECT_NEAR (s.p->lanes[0].modValue.load(), param.value, 1e-7f);
        s.run (64 * 60);
        EXPECT_NEAR (param.value, 0.4f, 1e-5f);
    }
}

TEST (LaneProcessing, KnobValuesAreWrittenOnlyWhenTheyChange)
{
    KnobSession s;
    auto& first = *s.plugins[0]->params[0];
    auto& second = *s.plugins[0]->params[1];
    s.p->lanes[0].knobParam[2] = 7; // beyond the plugin's parameters: ignored

    const struct
    {
        const char* what;
        std::function<void()> change;
        int firstWrites, secondWrites;
        float firstValue, secondValue;
    } sequence[] {
        { "first blocks send every linked knob once", [] {}, 1, 1, 0.5f, 0.5f },
        { "nothing changed", [] {}, 1, 1, 0.5f, 0.5f },
        { "a knob moves", [&]
          { s.p->setParam (qf::kid (0, 0), 0.7f); },
          2, 1, 0.7f, 0.5f },
        { "set to the same value", [&]
          { s.p->setParam (qf::kid (0, 0), 0.7f); },
          2, 1, 0.7f, 0.5f },
        { "the smallest change", [&]
          { s.p->setParam (qf::kid (0, 0), std::nextafter (0.7f, 1.0f)); },
          3, 1, std::nextafter (0.7f, 1.0f), 0.5f },
        { "moved during a lane move", [&]
          { s.p->laneMoveInProgress = true; s.p->setParam (qf::kid (0, 1), 0.2f); },
          3, 1, std::nextafter (0.7f, 1.0f), 0.5f },
        { "the move is over", [&]
          { s.p->laneMoveInProgress = false; },
          3, 2, std::nextafter (0.7f, 1.0f), 0.2f },
    };

    for (const auto& entry : sequence)
    {
        SCOPED_TRACE (entry.what);
        entry.change();
        s.run (5 * 64);
        EXPECT_EQ (first.writes, entry.firstWrites);
        EXPECT_EQ (second.writes, entry.secondWrites);
        EXPECT_EQ (first.value, entry.firstValue);
        EXPECT_EQ (second.value, entry.secondValue);
    }
}

#ifdef QF_FIXTURE_GAIN
//==============================================================================
// Latency changes as a host meets them

namespace
{
// Tells what the processor reports to its host about its latency.
struct LatencyReports : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            reported.push_back (processor->getLatencySamples());
    }

    std::vector<int> reported;
};
} // namespace

TEST (LaneProcessing, LatencyChangesNeverJumpAndSwitchedLanesKeepTheReportedLatency)
{
    // Three Fixture Gain lanes, whose latency follows their Latency parameter (linked to knob 2):
    // lane 1 on its own, then lanes 2 and 3 in a parallel group, lane 3 at half gain; the global
    // mix at 0.5. With every lane aligned the output is a sine at 0.5 * (1 + lane 3's gain),
    // as late as the reported latency. The two lanes whose latency changes blend at mix 0 while
    // it does, so that what is heard of them is their aligned input (a plugin's own output may
    // jump when its latency does); they are switched off and on again at mix 1 too, where all
    // that is heard of them is their plugin's output, which held old audio in its delay line
    // while switched off. Through every change the output's largest step from one sample to the
    // next must stay near the sine's own, and switching lanes, by a click or by automation, must
    // never change the latency told to the host nor move anything in time.
    EditorFixture f;
    auto& p = *f.p;
    p.showWarning = [] (const juce::String& message)
    { ADD_FAILURE() << message; };
    const auto fixture = describeBundle (QF_FIXTURE_GAIN);
    const juce::String links = "0,1,-1,-1,-1,-1,-1,-1"; // knob 1: Gain, knob 2: Latency

    p.numLanes = 3;
    for (int l = 0; l < 3; ++l)
    {
        ASSERT_TRUE (loadAndWait (p, l, fixture, {}, links));
        p.setParam (qf::kid (l, 0), 0.5f); // 0 dB
        p.setParam (qf::kid (l, 1), 0.0f); // no latency
        p.setParam (qf::lid (l, "attack"), 0.1f);
        p.patterns[0].steps[(size_t) l] = allSteps;
    }
    p.setParam (qf::lid (0, "mix"), 0.0f);
    p.setParam (qf::lid (1, "mix"), 0.0f);
    p.setParam (qf::lid (2, "parallel"), 1.0f);
    p.setParam (qf::kid (2, 0), (-6.0f + 24.0f) / 48.0f);
    const float halfGain = juce::Decibels::decibelsToGain (-6.0f);
    p.setParam ("mixMode", 0.0f);
    p.setParam ("mix", 0.5f);
    f.p.playHead.set (120.0, 0.0, true);
    p.timerCallback();

    LatencyReports reports;
    p.addListener (&reports);

    const double rate = 48000.0, frequency = 220.0;
    auto sine = [&] (int ch, juce::int64 t)
    { return t < 0 ? 0.0f : 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) t / rate + 0.5 * ch); };
    const float ownStep = (float) (2.0 * 0.5 * std::sin (juce::MathConstants<double>::pi * frequency / rate));
    const float level = 0.5f * (1.0f + halfGain);

    std::array<std::vector<float>, 2> out;
    juce::int64 now = 0;
    auto play = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b, now += 512)
        {
            auto buffer = makeBuffer (512, [&] (int ch, int i)
                                      { return ch < 2 ? sine (ch, now + i) : 0.0f; });
            f.p.process (buffer);
            for (int ch = 0; ch < 2; ++ch)
                out[(size_t) ch].insert (out[(size_t) ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + 512);
        }
    };

    // The knob reaches the plugin with the next block; the plugin tells of its new latency
    // through its host's message loop, and the processor's timer passes it on.
    auto setLatency = [&] (int lane, int samples)
    {
        p.setParam (qf::kid (lane, 1), (float) samples / 8192.0f);
        play (1);
        for (int waited = 0; waited < 5000 && p.lanes[(size_t) lane].plugin->getLatencySamples() != samples; waited += 10)
            runMessageLoop (10);
        ASSERT_EQ (p.lanes[(size_t) lane].plugin->getLatencySamples(), samples);
        p.timerCallback();
    };
    auto clickLight = [&] (int lane)
    {
        const float before = p.apvts.getRawParameterValue (qf::lid (lane, "on"))->load();
        click (f->laneList, f->laneList.lightArea (lane).getCentre().toFloat());
        ASSERT_NE (p.apvts.getRawParameterValue (qf::lid (lane, "on"))->load(), before);
        p.timerCallback();
    };
    // As a host's automation arrives through the plugin wrappers.
    auto automateOn = [&] (int lane, float value)
    {
        auto* on = p.apvts.getParameter (qf::lid (lane, "on"));
        on->setValue (value);
        on->sendValueChangedMessageToListeners (value);
        ASSERT_EQ (p.apvts.getRawParameterValue (qf::lid (lane, "on"))->load(), value);
        p.timerCallback();
    };

    play (8);

    const struct
    {
        const char* what;
        std::function<void()> change;
        int latency;
        bool reported; // the host is told of a new latency
    } events[] {
        { "a latency appears in a lane of its own", [&]
          { setLatency (0, 300); },
          300, true },
        { "a latency appears in a parallel group", [&]
          { setLatency (1, 500); },
          800, true },
        { "a latency grows", [&]
          { setLatency (0, 1000); },
          1500, true },
        { "Live mode on", [&]
          { p.setParam ("lowLatency", 1.0f); p.timerCallback(); },
          0, true },
        { "Live mode off", [&]
          { p.setParam ("lowLatency", 0.0f); p.timerCallback(); },
          1500, true },
        { "a latent lane switched off by a click", [&]
          { clickLight (0); },
          1500, false },
        { "and on again by a click", [&]
          { clickLight (0); },
          1500, false },
        { "a latent group member switched off by automation", [&]
          { automateOn (1, 0.0f); },
          1500, false },
        { "and on again by automation", [&]
          { automateOn (1, 1.0f); },
          1500, false },
        { "the latent lanes at mix 1", [&]
          { p.setParam (qf::lid (0, "mix"), 1.0f); p.setParam (qf::lid (1, "mix"), 1.0f); },
          1500, false },
        { "a latent lane at mix 1 switched off by a click", [&]
          { clickLight (0); },
          1500, false },
        { "and on again by a click", [&]
          { clickLight (0); },
          1500, false },
        { "a latent group member at mix 1 switched off by automation", [&]
          { automateOn (1, 0.0f); },
          1500, false },
        { "and on again by automation", [&]
          { automateOn (1, 1.0f); },
          1500, false },
        { "the latent lanes at mix 0 again", [&]
          { p.setParam (qf::lid (0, "mix"), 0.0f); p.setParam (qf::lid (1, "mix"), 0.0f); },
          1500, false },
        { "a latency goes", [&]
          { setLatency (1, 0); },
          1000, true },
        { "a plugin without latency loaded in place of a latent one", [&]
          {
              p.setParam (qf::kid (0, 1), 0.0f);
              ASSERT_TRUE (loadAndWait (p, 0, fixture, {}, links));
              p.timerCallback();
          },
          0, true },
    };

    float largestStep = 0.0f;

    for (const auto& event : events)
    {
        SCOPED_TRACE (event.what);
        reports.reported.clear();
        const auto from = (size_t) now;
        event.change();
        play (12);

        EXPECT_EQ (p.getLatencySamples(), event.latency);
        if (event.reported)
        {
            EXPECT_EQ (reports.reported, std::vector<int> { event.latency });
        }
        else
        {
            EXPECT_TRUE (reports.reported.empty()) << "told the host " << reports.reported.front();
        }

        for (size_t ch = 0; ch < 2; ++ch)
        {
            float step = 0.0f;
            size_t at = from;
            for (size_t t = from; t < out[ch].size(); ++t)
                if (std::abs (out[ch][t] - out[ch][t - 1]) > step)
                {
                    step = std::abs (out[ch][t] - out[ch][t - 1]);
                    at = t;
                }

            largestStep = juce::jmax (largestStep, step);
            EXPECT_LE (step, 1.1f * ownStep) << "channel " << ch << " at " << at - from;

            // In time again, and at the level of every lane aligned, by the end.
            for (size_t t = out[ch].size() - 512; t < out[ch].size(); ++t)
                ASSERT_NEAR (out[ch][t], level * sine ((int) ch, (juce::int64) t - event.latency), 1e-4f) << "channel " << ch;
        }
    }

    RecordProperty ("largestStepOverTheSinesOwn", juce::String (largestStep / ownStep, 3).toStdString());
    p.removeListener (&reports);
}
#endif
