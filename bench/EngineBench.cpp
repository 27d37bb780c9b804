// Times Quillfern's processBlock with the same plugin in 1 to 16 lanes, next to what the same
// plugins cost run back to back with nothing around them (the direct chain) and chained in a
// juce::AudioProcessorGraph (the graph), all in one run so the ratios compare like with like.
//
//   quillfern_bench [--quick] [--plugins=gain,zamcomp] [--blocks=64,512] [--lanes=1,4,16]
//                   [--modes=cut,send,switched,parallel,idle,off] [--runs=N] [--seconds=S] [--wall]
//                   [--cold=KiB] [--steps=HEX] [--starts=HEX] [--save-state=FILE.quillfern]

#include "BenchKit.h"
#include "engine/PluginProcessor.h"
#include "engine/SampleLoops.h"
#include "render/ThreadClock.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

// Each way of running the plugins keeps a function of its own, by name, for profilers.
#define QF_BENCH_WORKLOAD __attribute__ ((noinline))

namespace
{
using qfbench::sampleRate;
using qfbench::Transport;

#ifdef QF_FIXTURE_GAIN
const juce::String fixtureGainPath = QF_FIXTURE_GAIN;
#else
const juce::String fixtureGainPath;
#endif

const juce::String zamCompPath = "/usr/lib/vst3/ZamComp.vst3";

// Steps 0-15 on, a new note on every other one of them (so the gate dips and reopens), then
// steps 16-31 alternating on and off, at 1/32: a step lasts 3000 samples at 48 kHz. --steps and
// --starts replace them, e.g. to keep every lane's effect fully in.
juce::uint32 patternSteps = 0x5555ffffu;
juce::uint32 patternStarts = 0x00005555u;

enum class Mode
{
    cut,
    send,
    switched,
    parallel,
    idle, // switched, with every step off: the plugins never run
    off   // the lanes switched off: each passes its aligned input
};
const juce::StringArray modeNames { "cut", "send", "switched", "parallel", "idle", "off" };

juce::PluginDescription describeBundle (const juce::String& path)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

// Stereo material for every workload: two tones with a slow swell and a little noise, loud
// enough for a compressor to work. Workloads read it at their transport position.
struct Source
{
    Source()
    {
        juce::Random random (1);

        for (int i = 0; i < length; ++i)
        {
            const auto t = (float) i / (float) sampleRate;
            const auto swell = 0.3f + 0.3f * std::sin (juce::MathConstants<float>::twoPi * 0.5f * t);
            const auto noise = 0.05f * (random.nextFloat() - 0.5f);
            audio.setSample (0, i, swell * std::sin (juce::MathConstants<float>::twoPi * 220.0f * t) + noise);
            audio.setSample (1, i, swell * std::sin (juce::MathConstants<float>::twoPi * 331.0f * t) - noise);
        }
    }

    // Copies the block that starts at `position` into channels 0 and 1 of `buffer`.
    void feed (juce::AudioBuffer<float>& buffer, juce::int64 position) const
    {
        const int n = buffer.getNumSamples();

        for (int done = 0; done < n;)
        {
            const int start = (int) ((position + done) % length);
            const int count = juce::jmin (n - done, length - start);

            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, done, audio, ch, start, count);

            done += count;
        }
    }

    static constexpr int length = 1 << 16;
    juce::AudioBuffer<float> audio { 2, length };
};

// What each way of running the plugins plays: a buffer the source fills block by block, no
// MIDI, and a transport of its own that moves on after every block.
struct Playback
{
    void setSize (int channels, int block)
    {
        buffer.setSize (channels, block);
        buffer.clear();
    }

    // Fills the buffer with the source's next block and hands it to `process` with empty MIDI.
    template <typename Process>
    void playBlock (const Source& source, Process&& process)
    {
        source.feed (buffer, transport.samples);
        midi.clear();
        process (buffer, midi);
        transport.samples += buffer.getNumSamples();
    }

    Transport transport;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

// One Quillfern instance with the same plugin in every lane it was given, played by its own
// transport.
struct QuillfernRig
{
    QuillfernRig()
    {
        processor.showWarning = [] (const juce::String& message)
        { std::fprintf (stderr, "%s\n", message.toRawUTF8()); };
        processor.setPlayHead (&play.transport);
        processor.setParam (qf::ids::rate, 0.0f); // 1/32

        for (int lane = 0; lane < qf::maxLanes; ++lane)
        {
            processor.patterns[0].steps[(size_t) lane].store (patternSteps);
            processor.patterns[0].starts[(size_t) lane].store (patternStarts);
        }
    }

    ~QuillfernRig() { processor.setPlayHead (nullptr); }

    void prepare (int block)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, block);
        processor.prepareToPlay (sampleRate, block);
        play.setSize (4, block); // main pair, then the (silent) sidechain pair
        processor.timerCallback();
    }

    // Loads through loadPlugin's asynchronous path, as a user's choice does, and pumps the
    // message loop until the lane has the plugin.
    bool load (int lane, const juce::PluginDescription& desc)
    {
        processor.loadPlugin (lane, desc, {}, {}, false);

        for (int waited = 0; waited < 10000 && plugin (lane) == nullptr; waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        processor.timerCallback();
        return plugin (lane) != nullptr;
    }

    juce::AudioPluginInstance* plugin (int lane) { return processor.lanes[(size_t) lane].plugin.get(); }

    void setMode (Mode mode, int lanesInUse)
    {
        processor.numLanes.store (lanesInUse);

        for (int lane = 0; lane < qf::maxLanes; ++lane)
        {
            processor.setParam (qf::lid (lane, "on"), mode == Mode::off ? 0.0f : 1.0f);
            processor.setParam (qf::lid (lane, "send"), mode == Mode::send ? 1.0f : 0.0f);
            processor.setParam (qf::lid (lane, "pluginGate"), mode == Mode::switched || mode == Mode::idle ? 1.0f : 0.0f);
            processor.setParam (qf::lid (lane, "parallel"), mode == Mode::parallel && lane > 0 ? 1.0f : 0.0f);
            processor.patterns[0].steps[(size_t) lane].store (mode == Mode::idle ? 0u : patternSteps);
        }

        processor.timerCallback(); // latencies of the new grouping
    }

    // Plays the lanes as one parallel group until every alignment delay line has been written
    // all the way round, so that the page faults of their first pass stay out of the timings.
    void preRoll (int lanesInUse, const Source& source)
    {
        setMode (Mode::parallel, lanesInUse);

        for (int done = 0; done <= qf::maxDelaySamples + 4096; done += play.buffer.getNumSamples())
            play.playBlock (source, [this] (auto& buffer, auto& midi)
                            { processor.processBlock (buffer, midi); });
    }

    // Called for the timed blocks alone, so that a profiler can tell them apart (see
    // cache-model.sh).
    QF_BENCH_WORKLOAD void processBlock (const Source& source)
    {
        play.playBlock (source, [this] (auto& buffer, auto& midi)
                        { processor.processBlock (buffer, midi); });
    }

    QuillfernProcessor processor;
    Playback play;
};

// The given plugins' own processBlock called back to back on one preallocated buffer, each
// seeing as many channels as it has on its widest side, and nothing else.
struct DirectChain
{
    DirectChain (std::vector<juce::AudioPluginInstance*> pluginsToRun, int block) : plugins (std::move (pluginsToRun))
    {
        int widest = 2;

        for (auto* p : plugins)
            widest = juce::jmax (widest, qf::channelsOf (*p));

        play.setSize (widest, block);
    }

    // The plugins are Quillfern's, which points them at its lanes' play heads whenever it runs.
    void takeOver()
    {
        for (auto* p : plugins)
            p->setPlayHead (&play.transport);
    }

    QF_BENCH_WORKLOAD void processBlock (const Source& source)
    {
        play.playBlock (source, [this] (auto& buffer, auto& midi)
                        {
                            for (auto* p : plugins)
                            {
                                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), qf::channelsOf (*p), buffer.getNumSamples());
                                midi.clear();
                                p->processBlock (view, midi);
                            } });
    }

    std::vector<juce::AudioPluginInstance*> plugins;
    Playback play;
};

// Separate instances of the plugin chained in a juce::AudioProcessorGraph from its stereo
// input node to its stereo output node, prepared and run as a DAW's rack would.
struct GraphRack
{
    using Graph = juce::AudioProcessorGraph;
    using IO = Graph::AudioGraphIOProcessor;

    GraphRack (const juce::PluginDescription& desc, int count, int block)
    {
        graph.setPlayConfigDetails (2, 2, sampleRate, block);

        auto previous = graph.addNode (std::make_unique<IO> (IO::audioInputNode));
        int previousOutputs = 2;
        juce::VST3PluginFormat format;

        for (int i = 0; i < count; ++i)
        {
            juce::String error;
            auto instance = format.createInstanceFromDescription (desc, sampleRate, block, error);

            if (instance == nullptr)
            {
                std::fprintf (stderr, "graph: %s\n", error.toRawUTF8());
                return;
            }

            const int inputs = instance->getMainBusNumInputChannels();
            const int outputs = instance->getMainBusNumOutputChannels();
            layout = juce::String (inputs) + " in / " + juce::String (outputs) + " out on the main buses";
            auto node = graph.addNode (std::move (instance));
            connect (*previous, previousOutputs, *node, inputs);
            previous = node;
            previousOutputs = outputs;
        }

        auto output = graph.addNode (std::make_unique<IO> (IO::audioOutputNode));
        connect (*previous, previousOutputs, *output, 2);

        graph.prepareToPlay (sampleRate, block);
        graph.setPlayHead (&play.transport);
        play.setSize (2, block);
        ok = true;
    }

    ~GraphRack() { graph.releaseResources(); }

    // Input channel c takes output channel c, or the last one there is: a mono plugin takes
    // the left channel, and its output feeds both channels of whatever follows.
    void connect (const Graph::Node& from, int fromChannels, const Graph::Node& to, int toChannels)
    {
        for (int c = 0; c < toChannels && fromChannels > 0; ++c)
            graph.addConnection ({ { from.nodeID, juce::jmin (c, fromChannels - 1) }, { to.nodeID, c } });
    }

    QF_BENCH_WORKLOAD void processBlock (const Source& source)
    {
        play.playBlock (source, [this] (auto& buffer, auto& midi)
                        { graph.processBlock (buffer, midi); });
    }

    Graph graph;
    Playback play;
    juce::String layout;
    bool ok = false;
};

// What an idle lane has to do at the least: fill its (shut) gate for the block and blend its
// two channels with it, here with the engine's own loops on buffers of every lane's own.
struct EnvelopeAndBlend
{
    EnvelopeAndBlend (int lanesToUse, int block) : lanes (lanesToUse), n (block), buffers (lanesToUse * 7, block)
    {
        buffers.clear();
    }

    void processBlock()
    {
        for (int lane = 0; lane < lanes; ++lane)
        {
            auto channel = [&] (int i)
            { return buffers.getWritePointer (lane * 7 + i); };
            qf::loops::ramp (channel (0), 0.0f, -0.01f, n);

            const qf::loops::StereoBlend channels { { channel (1), channel (2) },
                                                    { channel (3), channel (4) },
                                                    { channel (5), channel (6) },
                                                    { 1.0f, 1.0f } };
            qf::loops::blendGated (channels, channel (0), 1.0f, 1.0f, n);
        }
    }

    int lanes, n;
    juce::AudioBuffer<float> buffers; // per lane: gate, out, dry and wet pairs
};

double quartile (std::vector<double> values, int q);

// One way of processing the audio, timed in runs of a fixed number of blocks.
struct Workload
{
    std::function<void()> setUp; // untimed, before every run
    std::function<void()> processBlock;
    std::vector<double> nsPerBlock;

    double median() const { return quartile (nsPerBlock, 2); }
};

// Quartile q (1 to 3) of the values, the nearest one in sorted order.
double quartile (std::vector<double> values, int q)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[(values.size() - 1) * (size_t) q / 4];
}

// How a workload's runs compare with the direct chain's runs of the same rounds: the first and
// third quartiles of the per-round ratios, which a slow spell of the machine moves far less
// than either time alone.
std::pair<double, double> ratioQuartiles (const Workload& w, const Workload& direct)
{
    std::vector<double> ratios;

    for (size_t r = 0; r < w.nsPerBlock.size() && r < direct.nsPerBlock.size(); ++r)
        ratios.push_back (w.nsPerBlock[r] / direct.nsPerBlock[r]);

    return { quartile (ratios, 1), quartile (ratios, 3) };
}

// The spread of a workload's own runs: (third quartile - first quartile) / median, in percent.
double spreadPercent (const Workload& w)
{
    const double median = w.median();
    return median > 0.0 ? 100.0 * (quartile (w.nsPerBlock, 3) - quartile (w.nsPerBlock, 1)) / median : 0.0;
}

// Nanoseconds on the clock the table uses: by default the CPU time of this thread, which every
// hosted plugin here runs on, so that a machine busy with other work slows no run down by
// taking the core away; with --wall, wall-clock time.
double nowNs (bool wallClock)
{
    if (wallClock)
        return (double) juce::Time::getHighResolutionTicks() * 1.0e9 / (double) juce::Time::getHighResolutionTicksPerSecond();

    return qf::threadCpuSeconds() * 1.0e9;
}

// Runs the workloads in turn, `runs` times round, so that a slow spell of the machine hits
// all of them alike; every run has a short untimed warm-up.
// With `evictBytes` above 0, every block starts with the caches cold on purpose: a buffer that
// size is written over, untimed, before each block, and each block is timed on its own.
void measure (std::vector<Workload>& workloads, int blocksPerRun, int warmUpBlocks, int runs, bool wallClock, size_t evictBytes)
{
    const juce::ScopedNoDenormals noDenormals;
    std::vector<char> evictor (evictBytes);
    char stamp = 0;

    for (int run = 0; run < runs; ++run)
    {
        for (auto& w : workloads)
        {
            if (w.setUp)
                w.setUp();

            for (int i = 0; i < warmUpBlocks; ++i)
                w.processBlock();

            if (evictBytes > 0)
            {
                double total = 0.0;

                for (int i = 0; i < blocksPerRun; ++i)
                {
                    std::fill (evictor.begin(), evictor.end(), ++stamp);
                    const auto start = nowNs (wallClock);
                    w.processBlock();
                    total += nowNs (wallClock) - start;
                }

                w.nsPerBlock.push_back (total / blocksPerRun);
                continue;
            }

            const auto start = nowNs (wallClock);

            for (int i = 0; i < blocksPerRun; ++i)
                w.processBlock();

            w.nsPerBlock.push_back ((nowNs (wallClock) - start) / blocksPerRun);
        }
    }
}

struct Options
{
    juce::StringArray plugins { "gain", "zamcomp" };
    std::vector<int> blocks { 64, 512 };
    std::vector<int> lanes { 1, 4, 16 };
    juce::StringArray modes = modeNames;
    int runs = 15;
    double seconds = 0.2; // of audio in every timed run
    bool wallClock = false;
    size_t evictBytes = 0; // --cold=KiB: caches made cold before every block
    juce::File saveState;  // where to save each plugin's rig with its lanes in cut mode, for quillfern-render
};

std::vector<int> parseInts (const juce::String& list, int low, int high)
{
    std::vector<int> values;

    for (const auto& item : juce::StringArray::fromTokens (list, ",", {}))
        values.push_back (juce::jlimit (low, high, item.getIntValue()));

    return values;
}

bool parseOptions (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto value = arg.fromFirstOccurrenceOf ("=", false, false);

        if (arg == "--quick")
        {
            o.lanes = { 1, 16 };
            o.runs = 7;
            o.seconds = 0.05;
        }
        else if (arg.startsWith ("--plugins="))
            o.plugins = juce::StringArray::fromTokens (value, ",", {});
        else if (arg.startsWith ("--blocks="))
            o.blocks = parseInts (value, 1, 8192);
        else if (arg.startsWith ("--lanes="))
            o.lanes = parseInts (value, 1, qf::maxLanes);
        else if (arg.startsWith ("--modes="))
            o.modes = juce::StringArray::fromTokens (value, ",", {});
        else if (arg.startsWith ("--runs="))
            o.runs = juce::jmax (1, value.getIntValue());
        else if (arg.startsWith ("--seconds="))
            o.seconds = juce::jmax (0.01, value.getDoubleValue());
        else if (arg == "--wall")
            o.wallClock = true;
        else if (arg.startsWith ("--cold="))
            o.evictBytes = (size_t) juce::jlimit (0, 1 << 20, value.getIntValue()) * 1024;
        else if (arg.startsWith ("--steps="))
            patternSteps = (juce::uint32) value.getHexValue64();
        else if (arg.startsWith ("--starts="))
            patternStarts = (juce::uint32) value.getHexValue64();
        else if (arg.startsWith ("--save-state="))
            o.saveState = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else
            return false;
    }

    for (const auto& m : o.modes)
        if (! modeNames.contains (m))
            return false;

    return ! o.blocks.empty() && ! o.lanes.empty();
}

void printLegend (const Options& o)
{
    std::printf ("Quillfern engine bench: 48 kHz, %g bpm, steps at 1/32 (3000 samples), pattern steps 0x%08x, starts 0x%08x\n"
                 "Median of %d timed runs of %.2f s of audio each, the workloads of a table block taking turns.\n"
                 "  ns/smp        nanoseconds (%s) per sample frame of host audio, all lanes together\n"
                 "  /lane         the same divided by the number of lanes: ns per lane-sample\n"
                 "  Quillfern     QuillfernProcessor::processBlock with the plugin in every lane\n"
                 "  direct        the same plugin instances' own processBlock called back to back, nothing else\n"
                 "  graph         separate instances chained in a juce::AudioProcessorGraph\n"
                 "  Q/dir, Q/gr   Quillfern's time over the direct chain's and over the graph's\n"
                 "  Q-dir         (Quillfern - direct) in ns per lane-sample; with Fixture Gain (an identity\n"
                 "                plugin) this is Quillfern's own overhead\n"
                 "  Q/dir q1-q3   first and third quartiles of Quillfern's time over the direct chain's in the\n"
                 "                same round: how far the ratio itself spreads from run to run\n"
                 "  spread Q dir  (q3 - q1) / median of each one's own runs, in percent: the machine's noise\n"
                 "  modes         cut: steps cut the effect in and out; send: steps gate the plugin's input;\n"
                 "                switched: the plugin runs only around on-steps; parallel: cut, with all lanes\n"
                 "                in one parallel group; idle: switched, with every step off, so the plugins\n"
                 "                never run; off: the lanes switched off, passing their aligned input\n"
                 "                (Q/dir, Q/gr and Q-dir compare these two with plugins that do run)\n\n",
                 qfbench::tempo, (unsigned) patternSteps, (unsigned) patternStarts, o.runs, o.seconds,
                 o.wallClock ? "wall-clock time" : "CPU time of the processing thread");

    if (o.evictBytes > 0)
        std::printf ("Cold caches: %d KiB written over before every block, each block timed on its own.\n\n", (int) (o.evictBytes / 1024));

    std::printf ("%-12s %5s %5s %-8s | %-17s | %-17s | %-17s | %5s %5s | %7s | %-11s | %-9s\n", "", "", "", "", "Quillfern",
                 "direct", "graph", "", "", "Q-dir", "Q/dir", "spread %");
    std::printf ("%-12s %5s %5s %-8s | %8s %8s | %8s %8s | %8s %8s | %5s %5s | %7s | %-11s | %4s %4s\n", "plugin", "block", "lanes",
                 "mode", "ns/smp", "/lane", "ns/smp", "/lane", "ns/smp", "/lane", "Q/dir", "Q/gr", "/lane", "q1-q3", "Q", "dir");
    std::fflush (stdout);
}

// Times every selected configuration for one plugin and prints its rows.
void benchPlugin (const juce::String& label, const juce::String& path, const Options& o, const Source& source)
{
    const auto desc = path.isNotEmpty() ? describeBundle (path) : juce::PluginDescription();

    if (desc.name.isEmpty())
    {
        std::printf ("%-12s skipped: no plugin at '%s'\n", label.toRawUTF8(), path.toRawUTF8());
        return;
    }

    const int mostLanes = *std::max_element (o.lanes.begin(), o.lanes.end());
    QuillfernRig rig;
    rig.prepare (o.blocks.front());

    for (int lane = 0; lane < mostLanes; ++lane)
    {
        if (! rig.load (lane, desc))
        {
            std::printf ("%-12s skipped: lane %d did not load it\n", label.toRawUTF8(), lane + 1);
            return;
        }
    }

    // The rig as measured, for timing quillfern-render --time-direct on the same lanes.
    if (o.saveState != juce::File())
    {
        rig.setMode (Mode::cut, mostLanes);
        juce::MemoryBlock state;
        rig.processor.getStateInformation (state);
        const auto file = o.saveState.getSiblingFile (o.saveState.getFileNameWithoutExtension() + "-" + label.removeCharacters (" ") + o.saveState.getFileExtension());
        file.replaceWithData (state.getData(), state.getSize());
        std::printf ("saved the %d-lane state to %s\n", mostLanes, file.getFullPathName().toRawUTF8());
    }

    const auto& first = *rig.plugin (0);
    std::printf ("-- %s (%s): in a lane %d in / %d out, run on %d channels, latency %d", desc.name.toRawUTF8(),
                 path.toRawUTF8(), first.getTotalNumInputChannels(), first.getTotalNumOutputChannels(),
                 qf::channelsOf (first), first.getLatencySamples());
    bool layoutShown = false;

    for (const int block : o.blocks)
    {
        rig.prepare (block);
        rig.preRoll (mostLanes, source);
        const int blocksPerRun = juce::jmax (1, juce::roundToInt (o.seconds * sampleRate / block));
        const int warmUpBlocks = juce::jmax (2, 4096 / block);

        for (const int lanes : o.lanes)
        {
            std::vector<juce::AudioPluginInstance*> plugins;

            for (int lane = 0; lane < lanes; ++lane)
                plugins.push_back (rig.plugin (lane));

            DirectChain direct (plugins, block);
            GraphRack rack (desc, lanes, block);
            EnvelopeAndBlend envelopeAndBlend (lanes, block);

            if (! rack.ok)
                return;

            if (! std::exchange (layoutShown, true))
                std::printf ("; in the graph %s\n", rack.layout.toRawUTF8());

            std::vector<Workload> workloads;
            workloads.push_back ({ [&]
                                   { direct.takeOver(); },
                                   [&]
                                   { direct.processBlock (source); },
                                   {} });
            workloads.push_back ({ {}, [&]
                                   { rack.processBlock (source); },
                                   {} });
            workloads.push_back ({ {}, [&]
                                   { envelopeAndBlend.processBlock(); },
                                   {} });
            constexpr size_t firstRow = 3;

            juce::StringArray rowModes;

            for (const auto& name : o.modes)
            {
                const auto mode = (Mode) modeNames.indexOf (name);

                if (mode == Mode::parallel && lanes == 1)
                    continue;

                rowModes.add (name);
                workloads.push_back ({ [&rig, mode, lanes]
                                       { rig.setMode (mode, lanes); },
                                       [&]
                                       { rig.processBlock (source); },
                                       {} });
            }

            measure (workloads, blocksPerRun, warmUpBlocks, o.runs, o.wallClock, o.evictBytes);

            const auto perSample = [block] (const Workload& w)
            { return w.median() / block; };
            const double directNs = perSample (workloads[0]), graphNs = perSample (workloads[1]);

            for (int m = 0; m < rowModes.size(); ++m)
            {
                const auto& row = workloads[(size_t) m + firstRow];
                const double q = perSample (row);
                const auto [low, high] = ratioQuartiles (row, workloads[0]);
                std::printf ("%-12s %5d %5d %-8s | %8.1f %8.2f | %8.1f %8.2f | %8.1f %8.2f | %5.2f %5.2f | %7.2f | %4.2f-%4.2f  | %4.1f %4.1f\n",
                             label.toRawUTF8(), block, lanes, rowModes[m].toRawUTF8(), q, q / lanes, directNs,
                             directNs / lanes, graphNs, graphNs / lanes, q / directNs, q / graphNs, (q - directNs) / lanes,
                             low, high, spreadPercent (row), spreadPercent (workloads[0]));
            }

            const int idleRow = rowModes.indexOf ("idle"), offRow = rowModes.indexOf ("off");

            if (idleRow >= 0 && offRow >= 0)
            {
                const double idleNs = perSample (workloads[(size_t) idleRow + firstRow]);
                const double offNs = perSample (workloads[(size_t) offRow + firstRow]);
                std::printf ("%-12s %5d %5d   an idle switched lane costs %.2f ns per lane-sample more than a lane switched "
                             "off; its envelope and blend alone cost %.2f\n",
                             label.toRawUTF8(), block, lanes, (idleNs - offNs) / lanes, perSample (workloads[2]) / lanes);
            }

            std::fflush (stdout);
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    Options options;

    if (! parseOptions (argc, argv, options))
    {
        std::fprintf (stderr, "usage: quillfern_bench [--quick] [--plugins=gain,zamcomp] [--blocks=64,512] [--lanes=1,4,16]\n"
                              "                       [--modes=cut,send,switched,parallel,idle,off] [--runs=N] [--seconds=S]\n"
                              "                       [--wall] [--cold=KiB] [--steps=HEX] [--starts=HEX] [--save-state=FILE.quillfern]\n");
        return 2;
    }

    const auto home = qftest::isolateHome ("quillfern-bench-home");

    // With createInstance set JUCE takes this for a standalone app and installs its X error
    // handlers; the lambda means no application object is ever made.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

    {
        const juce::ScopedJuceInitialiser_GUI gui;
        const Source source;
        const auto start = juce::Time::getMillisecondCounterHiRes();

        printLegend (options);

        if (options.plugins.contains ("gain"))
            benchPlugin ("Fixture Gain", fixtureGainPath, options, source);

        if (options.plugins.contains ("zamcomp"))
            benchPlugin ("ZamComp", zamCompPath, options, source);

        std::printf ("\ntotal time %.1f s\n", (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
    }

    home.deleteRecursively();
    return 0;
}
