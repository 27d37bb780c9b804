/*
 * A table of named cases drives the test. For each one a fresh Rig is set up, plays a fixed input
 * through the processor in host blocks, and returns the stereo output. That output is boiled down
 * to one line of text, which is looked up by the case's name in a reference file or, when
 * recording, collected to replace that file. The audio depends on the block size, tempo, pattern,
 * plugin settings and input formula together, so changing one of them calls for new references.
 */
#include "TestKit.h"
#include "TestPlugins.h"

#include <cinttypes>
#include <cstring>
#include <functional>
#include <map>

using namespace qftest;

// Renders every steps mode, blend mode, group layout, sidechain and latency case of the lane
// tests from one deterministic input and compares the output, bit for bit, with references
// rendered before the engine last changed its inner workings. Rewriting how the engine moves
// its samples about must leave every one of these unchanged.
//
// To record new references, on purpose: QF_WRITE_GOLDEN=1 quillfern_tests --gtest_filter='Golden*'

namespace
{
const juce::File goldenFile = juce::File (QF_GOLDEN_DIR).getChildFile ("engine-outputs.txt");

// At this tempo a quarter note lasts 16384 samples: a 1/32 step lasts 2048.
constexpr double sampleRate = 48000.0;
// This comes to 175.78125, which a double holds exactly, so a block's position in quarter notes is
// simply its first sample divided by 16384, with no rounding that could shift a step edge.
constexpr double tempo = sampleRate * 60.0 / 16384.0;
constexpr int preparedBlock = 512;
// This is 19 whole 1/32 steps and 1088 samples of the next. It is no multiple of the host block
// sizes used here, so each render also ends in a short block: 64 samples at a block size of 512.
constexpr int totalSamples = 40000;

// Steps on and off in no regular order, with notes starting on some of the on-steps right after
// another, so that gates open, close and dip inside blocks and across their edges.
constexpr juce::uint32 patternSteps = 0xb6db3c5du;
// Every start lies on an on-step. Step 3 starts a note right after on-step 2, so its gate dips,
// while step 10 follows an off-step and simply opens.
constexpr juce::uint32 patternStarts = 0x24921408u;

// A repeatable noise in -0.1 to 0.1 for sample i of channel ch.
float noise (int ch, int i)
{
    // The arithmetic is unsigned throughout, so overflow wraps the same way on every platform.
    // Only the low 16 bits reach the result: sample 0 of channel 0 hashes to 0 and gives (0 - 0.5)
    // * 0.2 = -0.1.
    auto h = ((juce::uint32) i * 2654435761u) ^ ((juce::uint32) ch * 40503u);
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return ((float) (h & 0xffffu) / 65535.0f - 0.5f) * 0.2f;
}

// Each lane gets the pattern turned by a few steps of its own.
juce::uint32 rotated (juce::uint32 word, int by) { return (word << by) | (word >> ((32 - by) & 31)); }

// Sample i counts from the start of the render and not of the block, so the input stays the same
// however the host cuts its blocks.
float input (int ch, int i) { return testSignal (ch, i) + noise (ch, i); }

// Couples its channels and keeps a little memory, so that its output depends on every input
// channel it got (sidechain included) and on every sample it ran over.
class SmearPlugin : public RecordingPlugin
{
public:
    SmearPlugin (int inputs, int outputs) : RecordingPlugin (inputs, outputs, 0, "Smear") {}

protected:
    void render (juce::AudioBuffer<float>& buffer) override
    {
        // Channels beyond the eighth are left as they came. A buffer without channels skips the
        // inner loops, so the modulo below never divides by zero.
        const int channels = juce::jmin (buffer.getNumChannels(), (int) state.size());

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // The inputs of all channels are copied out first, because the loop below writes back
            // into the same buffer: channel 0's result would otherwise leak into the last channel,
            // which reads channel 0 as its neighbour.
            std::array<float, 8> x {};

            for (int ch = 0; ch < channels; ++ch)
                x[(size_t) ch] = buffer.getSample (ch, i);

            for (int ch = 0; ch < channels; ++ch)
            {
                auto& s = state[(size_t) ch];
                // With a single channel the neighbour is the channel itself, so an impulse of 1
                // comes out as 0.75, 0.45, 0.27 and so on, each 0.6 of the one before.
                s = 0.5f * x[(size_t) ch] + 0.25f * x[(size_t) ((ch + 1) % channels)] + 0.6f * s;
                buffer.setSample (ch, i, s);
            }
        }
    }

private:
    // Carried from call to call and never reset here, so a sample that is skipped, run twice or
    // run out of order alters all that follows. Each render therefore needs a new plugin.
    std::array<float, 8> state {};
};

// A processor with the test pattern on all its lanes, plus short helpers for the case table. It is
// good for one render: a second would start the transport at 0 again with the plugins' memory
// still full.
struct Rig
{
    Rig() : p (sampleRate, preparedBlock)
    {
        p->setParam (qf::ids::rate, 0.0f); // 1/32

        for (int l = 0; l < qf::maxLanes; ++l)
        {
            // Lane 1 gets the pattern 3 steps later, lane 2 gets it 6 steps later, and so on.
            // Steps and starts must turn by the same amount, or notes would start on off-steps.
            p->patterns[0].steps[(size_t) l] = rotated (patternSteps, (3 * l) % 32);
            p->patterns[0].starts[(size_t) l] = rotated (patternStarts, (3 * l) % 32);
            // In milliseconds: at 48 kHz the gate takes 24 samples to open and 144 to close, both
            // well inside a step of 2048.
            lane (l, "attack", 0.5f);
            lane (l, "release", 3.0f);
        }
    }

    void lane (int l, const char* name, float value) { p->setParam (qf::lid (l, name), value); }
    void lanes (int count, const char* name, float value)
    {
        for (int l = 0; l < count; ++l)
            lane (l, name, value);
    }
    void global (const char* id, float value) { p->setParam (id, value); }

    template <typename Plugin>
    Plugin* put (int l, std::unique_ptr<Plugin> plugin)
    {
        // The lane count only ever grows, so the order of the calls doesn't matter. Filling lane 2
        // but not lane 1 leaves lane 1 in use without a plugin, which one of the group cases
        // relies on.
        p->numLanes = juce::jmax (p->numLanes.load(), l + 1);
        return install (*p, l, std::move (plugin));
    }

    // Plays the whole input in host blocks of `hostBlock` and returns the main output.
    juce::AudioBuffer<float> render (int hostBlock)
    {
        // The timer takes up the latencies that the plugins report, so it has to run after the
        // setup and before the first block; otherwise the delays that line the lanes up would not
        // be set from the start.
        p->timerCallback();
        juce::AudioBuffer<float> out (2, totalSamples);

        for (int done = 0; done < totalSamples;)
        {
            const int n = juce::jmin (hostBlock, totalSamples - done);
            auto block = makeBuffer (n, [&] (int ch, int i)
                                     { return input (ch, done + i); });
            // The position moves on even when the transport is marked as stopped. A block starting
            // at sample 512 is at 512 / 16384 = 0.03125 quarter notes.
            p.playHead.set (tempo, (double) done * tempo / (60.0 * sampleRate), playing);
            p.playHead.info.setTimeInSamples (done);
            p.process (block);

            // Only the two main channels are kept, so the fingerprint doesn't cover the other
            // channels of the block.
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, done, block, ch, 0, n);

            done += n;
        }

        return out;
    }

    PreparedProcessor p;
    bool playing = true;
};

struct Case
{
    const char* name;
    std::function<void (Rig&)> setup;
    // A host block longer than the prepared 512 samples is run as sub-blocks: 1500 samples become
    // 512, 512 and 476.
    int hostBlock = preparedBlock;
};

// A delay of 300 samples with feedback 0.5, so it rings on for several repeats within a step and
// past its end, which tells the steps modes apart.
std::unique_ptr<EchoPlugin> echo() { return std::make_unique<EchoPlugin> (300, 0.5f); }
std::unique_ptr<SmearPlugin> smear (int ins = 2, int outs = 2) { return std::make_unique<SmearPlugin> (ins, outs); }
std::unique_ptr<DelayPlugin> delay (int samples, float gain = 1.0f) { return std::make_unique<DelayPlugin> (samples, gain); }

// The names are the keys of the reference file, so each must be unique and free of tabs. Renaming
// a case orphans its reference. The table is built once, on the first call.
const std::vector<Case>& cases()
{
    static const std::vector<Case> all {
        // Steps modes
        { "cut", [] (Rig& r)
          { r.put (0, echo()); r.lane (0, "mix", 0.5f); } },
        { "send", [] (Rig& r)
          { r.put (0, echo()); r.lane (0, "mix", 0.5f); r.lane (0, "send", 1.0f); } },
        { "switched", [] (Rig& r)
          { r.put (0, echo()); r.lane (0, "mix", 0.5f); r.lane (0, "pluginGate", 1.0f); } },
        { "switched and send", [] (Rig& r)
          { r.put (0, echo()); r.lane (0, "pluginGate", 1.0f); r.lane (0, "send", 1.0f); } },
        { "switched, latent", [] (Rig& r)
          { r.put (0, delay (700, 0.8f)); r.lane (0, "mix", 0.7f); r.lane (0, "pluginGate", 1.0f); } },
        { "switched, every step off", [] (Rig& r)
          { r.put (0, echo()); r.lane (0, "pluginGate", 1.0f); r.p->patterns[0].steps[0] = 0u; } },
        { "cut, every step on", [] (Rig& r)
          { r.put (0, echo()); r.lane (0, "mix", 0.5f); r.p->patterns[0].steps[0] = 0xffffffffu; } },
        { "transport stopped", [] (Rig& r)
          { r.put (0, echo()); r.lane (0, "send", 1.0f); r.lane (0, "mix", 0.5f); r.playing = false; } },
        { "loop range and swing", [] (Rig& r)
          {
              r.put (0, echo());
              // Loop bounds count from 1, so this plays steps 2 to 8 counted from 0. Those seven
              // steps last about 14336 samples, so the loop comes round more than once in a
              // render.
              r.global (qf::ids::loopStart, 3.0f);
              r.global (qf::ids::loopEnd, 9.0f);
              r.global (qf::ids::swing, 0.6f);
          } },

        // Blend modes, gains, pan and polarity
        { "crossfade", [] (Rig& r)
          { r.put (0, smear()); r.lane (0, "mixMode", 0.0f); r.lane (0, "mix", 0.3f); } },
        { "even fade", [] (Rig& r)
          { r.put (0, smear()); r.lane (0, "mixMode", 1.0f); r.lane (0, "mix", 0.4f); } },
        { "add effect", [] (Rig& r)
          { r.put (0, smear()); r.lane (0, "mixMode", 2.0f); r.lane (0, "mix", 0.6f); } },
        { "effect only", [] (Rig& r)
          { r.put (0, smear()); r.lane (0, "mixMode", 3.0f); r.lane (0, "mix", 0.8f); } },
        { "gains, pan and polarity", [] (Rig& r)
          {
              r.put (0, smear());
              // The input gain acts before the plugin, while output gain, pan and polarity touch
              // only the wet part. The 0.1 of dry signal left by the mix of 0.9 would show if one
              // of them reached it.
              r.lane (0, "inGain", -6.0f);
              r.lane (0, "out", 4.5f);
              r.lane (0, "pan", -0.4f);
              r.lane (0, "phase", 1.0f);
              r.lane (0, "mix", 0.9f);
          } },
        { "input and output silenced", [] (Rig& r)
          { r.put (0, smear()); r.lane (0, "inGain", -100.0f); r.lane (0, "out", -100.0f); r.lane (0, "mix", 0.5f); } },
        { "global blend modes", [] (Rig& r)
          {
              r.put (0, smear());
              r.put (1, echo());
              // The two lanes run in series first; the global blend then mixes their result with
              // the chain's input.
              r.global (qf::ids::mixMode, 1.0f);
              r.global (qf::ids::mix, 0.35f);
          } },
        { "global add effect", [] (Rig& r)
          { r.put (0, smear()); r.global (qf::ids::mixMode, 2.0f); r.global (qf::ids::mix, 0.5f); } },
        { "bypass", [] (Rig& r)
          { r.put (0, delay (100, 2.0f)); r.global (qf::ids::bypass, 1.0f); } },

        // Channel layouts and the sidechain
        { "mono plugin", [] (Rig& r)
          { r.put (0, smear (1, 1)); r.lane (0, "mix", 0.6f); } },
        { "mono plugin, send", [] (Rig& r)
          { r.put (0, smear (1, 1)); r.lane (0, "send", 1.0f); } },
        { "mono in, stereo out", [] (Rig& r)
          { r.put (0, smear (1, 2)); } },
        { "six outputs", [] (Rig& r)
          { r.put (0, smear (2, 6)); r.lane (0, "sidechain", 1.0f); } },
        { "sidechain", [] (Rig& r)
          { r.put (0, smear (4, 2)); r.lane (0, "sidechain", 1.0f); r.lane (0, "mix", 0.7f); } },
        { "sidechain, send", [] (Rig& r)
          { r.put (0, smear (4, 2)); r.lane (0, "sidechain", 1.0f); r.lane (0, "send", 1.0f); } },
        { "sidechain, switched", [] (Rig& r)
          { r.put (0, smear (4, 2)); r.lane (0, "sidechain", 1.0f); r.lane (0, "pluginGate", 1.0f); } },
        { "sidechain off", [] (Rig& r)
          { r.put (0, smear (4, 2)); } },
        { "host sidechain disabled", [] (Rig& r)
          { r.put (0, smear (4, 2)); r.lane (0, "sidechain", 1.0f); r.p->getBus (true, 1)->enable (false); } },

        // Group layouts
        { "four lanes in series", [] (Rig& r)
          {
              r.put (0, echo());
              r.put (1, smear());
              r.put (2, smear (1, 1));
              r.put (3, echo());
              r.lanes (4, "mix", 0.6f);
              // With this, one chain holds all three steps modes: lanes 0 and 3 cut the output,
              // lane 1 gates the input and lane 2 switches its plugin.
              r.lane (1, "send", 1.0f);
              r.lane (2, "pluginGate", 1.0f);
          } },
        { "a parallel group", [] (Rig& r)
          {
              r.put (0, smear());
              r.put (1, echo());
              r.put (2, smear (1, 1));
              // The setting joins a lane to the one before it. Lane 0 has none before it, so there
              // it makes no difference to the layout.
              r.lanes (3, "parallel", 1.0f);
              r.lanes (3, "mix", 0.7f);
              r.lane (1, "send", 1.0f);
              r.lane (2, "mixMode", 2.0f);
          } },
        { "series, group, series, group", [] (Rig& r)
          {
              // The two factories return different pointer types, so one branch is converted to
              // the base class to give the conditional a common type.
              for (int l = 0; l < 6; ++l)
                  r.put (l, l % 2 == 0 ? std::unique_ptr<RecordingPlugin> (smear()) : echo());
              // Lane 0 stands alone, lanes 1 and 2 form a group, and lanes 3, 4 and 5 form another
              // straight after it.
              r.lane (2, "parallel", 1.0f);
              r.lane (4, "parallel", 1.0f);
              r.lane (5, "parallel", 1.0f);
              r.lane (3, "pluginGate", 1.0f);
              r.lane (5, "send", 1.0f);
              r.lanes (6, "mix", 0.5f);
          } },
        { "group with an empty and a switched-off lane", [] (Rig& r)
          {
              // Lane 1 gets no plugin and lane 3 is switched off below, so only lanes 0 and 2
              // contribute an effect; a member that merely passes its input adds nothing to the
              // group's sum.
              r.put (0, smear());
              r.put (2, echo());
              r.put (3, smear());
              r.lanes (4, "parallel", 1.0f);
              r.lane (3, "on", 0.0f);
          } },
        // Lanes at full mix, whose plugins may run where the chain's signal is: gates that dip
        // and reopen within a block, releases that last several blocks, mono plugins one after
        // another (the second and later ones hear both sides alike), a switched-off lane between
        // them, and the gains and pan that make the sides differ again.
        { "mono lanes in series at full mix", [] (Rig& r)
          {
              for (int l = 0; l < 7; ++l)
                  r.put (l, smear (1, 1));
              // 25 ms are 1200 samples, more than two blocks of 512 but less than one step, so the
              // gate is still closing when later blocks begin.
              r.lane (1, "release", 25.0f);
              r.lane (2, "inGain", -3.0f);
              r.lane (3, "on", 0.0f);
              r.lane (4, "pan", 0.3f);
              r.lane (4, "release", 25.0f);
              r.lane (5, "send", 1.0f);
              r.lane (6, "out", -2.0f);
          } },
        { "stereo lanes in series at full mix", [] (Rig& r)
          {
              r.put (0, echo());
              r.put (1, smear());
              // This plugin gets the mix of both sides in its first channel and silence in its
              // second, so its right output comes solely from the 0.25 coupling between channels.
              r.put (2, smear (1, 2));
              r.put (3, smear());
              r.lane (1, "release", 25.0f);
              r.lane (1, "phase", 1.0f);
              r.lane (2, "attack", 6.0f);
              r.lane (3, "out", 3.0f);
              r.lane (3, "pan", -0.5f);
          } },
        { "mono lanes in a parallel group at full mix", [] (Rig& r)
          {
              for (int l = 0; l < 4; ++l)
                  r.put (l, smear (1, 1));
              // Members of a group all need the same input, so even at full mix their plugins run
              // on a separate buffer and not on the chain's own.
              r.lanes (4, "parallel", 1.0f);
              r.lane (1, "inGain", 2.0f);
              r.lane (2, "release", 25.0f);
              r.lane (3, "send", 1.0f);
          } },
        { "sixteen lanes", [] (Rig& r)
          {
              // Lanes 0, 3, 6 and so on get an echo. The others smear, with two inputs on even
              // lanes and one on odd lanes.
              for (int l = 0; l < qf::maxLanes; ++l)
                  r.put (l, l % 3 == 0 ? std::unique_ptr<RecordingPlugin> (echo()) : smear (l % 2 == 0 ? 2 : 1, 2));
              r.lanes (qf::maxLanes, "mix", 0.8f);
              // Together with the next line this makes lanes 4, 5 and 6 one group in the middle of
              // the series.
              r.lane (5, "parallel", 1.0f);
              r.lane (6, "parallel", 1.0f);
              r.lane (9, "send", 1.0f);
              r.lane (12, "pluginGate", 1.0f);
          } },

        // Latency
        { "latent lane", [] (Rig& r)
          { r.put (0, delay (1000)); r.lane (0, "mix", 0.5f); } },
        { "latent lane, send", [] (Rig& r)
          { r.put (0, delay (1000)); r.lane (0, "mix", 0.5f); r.lane (0, "send", 1.0f); } },
        { "two latent lanes in series", [] (Rig& r)
          { r.put (0, delay (64)); r.put (1, delay (256)); r.global (qf::ids::mix, 0.5f); } },
        { "parallel group of 64, 0 and 256", [] (Rig& r)
          {
              // The group is as late as its slowest member, 256 samples, so lane 0 is held back by
              // another 192 and lane 1 by all 256. The unequal gains would show lanes that were
              // mixed up.
              r.put (0, delay (64, 2.0f));
              r.put (1, delay (0, 0.5f));
              r.put (2, delay (256, 1.25f));
              r.lanes (3, "parallel", 1.0f);
              r.lanes (3, "mix", 0.75f);
          } },
        { "latent lane, then a latent group, under the global mix", [] (Rig& r)
          {
              r.put (0, delay (100));
              r.put (1, delay (64, 2.0f));
              r.put (2, echo());
              r.put (3, delay (256, 1.25f));
              r.lane (2, "parallel", 1.0f);
              r.lane (3, "parallel", 1.0f);
              // The dry side of this blend has to wait for lane 0's 100 samples and then for the
              // group's latency, or it would comb against the wet side.
              r.global (qf::ids::mix, 0.5f);
          } },
        { "Live mode", [] (Rig& r)
          {
              r.put (0, delay (1000));
              r.put (1, delay (300));
              r.lane (1, "parallel", 1.0f);
              r.lanes (2, "mix", 0.5f);
              // In this mode nothing is lined up: the dry signal comes out at once and each
              // plugin's output as late as the plugin makes it.
              r.global (qf::ids::lowLatency, 1.0f);
          } },
        { "latent lane switched off", [] (Rig& r)
          { r.put (0, delay (1000, 3.0f)); r.lane (0, "on", 0.0f); r.put (1, echo()); } },
        { "plugin too wide to run", [] (Rig& r)
          { r.put (0, std::make_unique<DelayPlugin> (500, 3.0f, 32, 2)); r.global (qf::ids::mix, 0.5f); } },

        // Host blocks that are not the prepared size
        { "long host blocks", [] (Rig& r)
          { r.put (0, echo()); r.put (1, delay (200)); r.lane (1, "parallel", 1.0f); r.lane (0, "send", 1.0f); },
          1500 },
        { "short host blocks", [] (Rig& r)
          { r.put (0, echo()); r.put (1, delay (200)); r.lane (1, "pluginGate", 1.0f); },
          64 },
        { "odd host blocks", [] (Rig& r)
          { r.put (0, smear()); r.put (1, echo()); r.put (2, smear (1, 1)); r.lane (2, "parallel", 1.0f); },
          333 },
    };
    return all;
}

// The output in a compact form: a hash of the exact bits of every sample, and a few samples to
// read.
struct Fingerprint
{
    juce::uint64 hash = 0;
    std::vector<float> samples;

    juce::String toString() const
    {
        // The cast keeps all 64 bits, and the padding keeps the hash at 16 digits even when it
        // begins with zeros.
        auto text = juce::String::toHexString ((juce::int64) hash).paddedLeft ('0', 16);
        for (const auto s : samples)
            text << " " << juce::String::formatted ("%.9g", (double) s);
        return text;
    }
};

Fingerprint fingerprint (const juce::AudioBuffer<float>& out)
{
    Fingerprint f;
    f.hash = 14695981039346656037ull; // FNV-1a over every sample's bits, channel by channel

    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            std::uint32_t bits;
            const float x = out.getSample (ch, i);
            // Copying the bits makes the comparison stricter than one of values: 0.0 and -0.0 give
            // different hashes.
            std::memcpy (&bits, &x, sizeof (bits));

            for (int b = 0; b < 4; ++b)
            {
                // Bytes are taken lowest first by shifting, so the hash doesn't depend on the
                // machine's byte order: 1.0f, which is 0x3f800000, goes in as 00, 00, 80, 3f.
                f.hash ^= (bits >> (8 * b)) & 0xffu;
                f.hash *= 1099511628211ull;
            }
        }
    }

    // These positions need the full 40000 samples, as 39999 is the last one. They are also named
    // in the header text that the test writes, so change both together.
    for (const int at : { 1000, 9999, 20480, 39999 })
        for (int ch = 0; ch < 2; ++ch)
            f.samples.push_back (out.getSample (ch, at));

    return f;
}

std::map<juce::String, juce::String> readReferences()
{
    std::map<juce::String, juce::String> references;
    juce::StringArray lines;
    // A file that can't be read gives no lines and so an empty map. Recording still works then,
    // while comparing stops at the first case.
    goldenFile.readLines (lines);

    for (const auto& line : lines)
        if (line.containsChar ('\t'))
            references[line.upToFirstOccurrenceOf ("\t", false, false)] = line.fromFirstOccurrenceOf ("\t", false, false);

    return references;
}
} // namespace

TEST (GoldenOutput, EveryCaseRendersExactlyAsItsReference)
{
    // Any value that isn't empty turns recording on, even 0.
    const bool writing = juce::SystemStats::getEnvironmentVariable ("QF_WRITE_GOLDEN", {}).isNotEmpty();
    const auto references = readReferences();
    juce::String written = "# Engine output references: case, FNV-1a of every sample's bits, samples 1000, 9999, 20480\n"
                           "# and 39999 (left, right). Rendered by GoldenOutputTest.cpp; compared bit for bit.\n";

    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        c.setup (rig);
        const auto actual = fingerprint (rig.render (c.hostBlock)).toString();
        written << c.name << "\t" << actual << "\n";

        if (writing)
            continue;

        const auto found = references.find (c.name);
        // A missing reference ends the whole test here, while a mismatch below only records a
        // failure, so one run lists every case that changed.
        ASSERT_NE (found, references.end()) << "no reference for this case";
        EXPECT_EQ (actual, found->second);
    }

    if (writing)
    {
        // The file is replaced only after every case has rendered. Creating a directory that
        // already exists counts as success.
        ASSERT_TRUE (goldenFile.getParentDirectory().createDirectory());
        ASSERT_TRUE (goldenFile.replaceWithText (written));
    }
    else
    {
        // Every case has found its reference by now, so equal counts mean that none is left over
        // from a removed case. Two cases sharing a name would fail here too, since the map holds
        // only one entry for both.
        EXPECT_EQ (references.size(), cases().size()) << "references without a case";
    }
}
