/*
 * Runs the render tool on WAV and state files in a temporary folder and checks its exit code, its
 * messages and the files it leaves. makeState builds a two-lane state from the fixture plugins,
 * and the tests hand it to the tool as a file. For a good render, renderInProcess plays the same
 * state and input through a processor in this process, and the tool's output must equal that
 * sample for sample. The other tests cover rejected input, stop signals, the progress display and
 * the timing option. The state must be saved only after a block has been processed, and the
 * in-process render must wait for its plugins before it plays anything.
 */
#include "TestKit.h"
#include "render/OfflineRender.h"
#include "render/ToolProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <poll.h>
#include <stdlib.h>

// quillfern-render, run as a user runs it: the built program in a child process, on files.

namespace
{
constexpr double rate = 48000.0;
constexpr int fixtureLatency = 100; // Fixture Gain's delay in lane 1 of the test state
constexpr float fixtureGainDb = 6.0f;

const juce::String tool = QF_RENDER_TOOL;

// A folder of its own for each test, deleted at the end.
struct Folder
{
    Folder() : dir (juce::File::createTempFile ("quillfern-render-test"))
    {
        // createTempFile only picks an unused name, so the folder itself still has to be made.
        dir.createDirectory();
    }

    ~Folder() { dir.deleteRecursively(); }

    juce::File operator[] (const char* name) const { return dir.getChildFile (name); }

    // Every name in the folder, hidden ones included, in order.
    juce::String names() const
    {
        juce::StringArray found;
        // Hidden files matter here because the tool's temporary file starts with a dot; a listing
        // without them would miss one left behind.
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
            found.add (f.getFileName());
        // Directory order is not fixed, and the tests compare the joined names as one string.
        found.sort (false);
        return found.joinIntoString (" ");
    }

    juce::File dir;
};

// A distinct signal per channel; the sidechain's differs from the input's.
juce::AudioBuffer<float> signal (int channels, int length, float frequency = 0.01f)
{
    juce::AudioBuffer<float> buffer (channels, length);

    // Each channel has its own frequency and offset, so swapped or duplicated channels show up.
    // Channel 2 runs at three times the base frequency around 0.02. Counting from i + 1 keeps the
    // first sample of channel 0 from being zero.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, 0.5f * std::sin (frequency * (float) (i + 1) * (float) (ch + 1)) + 0.01f * (float) ch);

    return buffer;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate = rate)
{
    // FileOutputStream appends to a file that exists, so an earlier one has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // At 32 bits JUCE writes floating-point WAV, so the samples reach the tool unrounded, which
    // the exact comparison depends on. The header is completed when the writer is destroyed at the
    // end of the function.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate,
                                                                          (unsigned int) audio.getNumChannels(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

struct WavFile
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
};

WavFile readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    WavFile result;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));

    // An unreadable file gives an empty result with rate 0 and no channels, which fails the
    // caller's checks before any sample is read.
    if (reader == nullptr)
        return result;

    result.sampleRate = reader->sampleRate;
    result.bits = (int) reader->bitsPerSample;
    result.isFloat = reader->usesFloatingPointData;
    result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return result;
}

// Pumps the message loop until every lane the state names holds its plugin.
bool waitForLanes (QuillfernProcessor& p, int lanes)
{
    // Gives up after 2000 rounds of 10 ms, about 20 seconds, and leaves it to the caller to report
    // the failure.
    for (int waited = 0; waited < 20000; waited += 10)
    {
        bool all = true;

        for (int l = 0; l < lanes; ++l)
            all = all && p.lanes[(size_t) l].plugin != nullptr;

        if (all)
            return true;

        qftest::runMessageLoop (10);
    }

    return false;
}

// Two lanes switched by the steps: Fixture Gain (+6 dB, 100 samples of latency) and Fixture
// Sidechain, which plays the sidechain input.
juce::MemoryBlock makeState()
{
    qftest::PreparedProcessor p (rate, 256);
    // Turns any warning the processor would show into a test failure.
    p->showWarning = [] (const juce::String& message)
    { ADD_FAILURE() << message; };

    EXPECT_TRUE (qftest::loadAndWait (*p, 0, qftest::describeBundle (QF_FIXTURE_GAIN)));
    EXPECT_TRUE (qftest::loadAndWait (*p, 1, qftest::describeBundle (QF_FIXTURE_SIDECHAIN)));

    p->numLanes = 2;
    // Knobs hold 0 to 1, so the gain is placed within -24 to 24 dB: (6 + 24) / 48 = 0.625. The
    // latency below is a fraction of 8192 samples: 100 / 8192, about 0.0122.
    p->setParam (qf::kid (0, 0), (fixtureGainDb + 24.0f) / 48.0f);
    p->setParam (qf::kid (0, 1), (float) fixtureLatency / 8192.0f);
    p->setParam (qf::lid (1, "sidechain"), 1.0f);
    // The two masks overlap in part, so each byte holds every combination: bits 0 and 1 are set in
    // the first only, 2 and 3 in both, 4 and 5 in the second only, and 6 and 7 in neither.
    p->patterns[0].steps[0] = 0x0f0f0f0fu;
    p->patterns[0].steps[1] = 0x3c3c3c3cu;

    // One block hands the knob values to the plugins, so their own states hold them too.
    auto buffer = qftest::makeBuffer (256, qftest::testSignal);
    p.process (buffer);

    // The new latency reaches the host as a message, which must not outlive the plugin.
    for (int waited = 0; waited < 5000 && p->lanes[0].plugin->getLatencySamples() != fixtureLatency; waited += 5)
        qftest::runMessageLoop (5);
    EXPECT_EQ (p->lanes[0].plugin->getLatencySamples(), fixtureLatency);

    juce::MemoryBlock state;
    p->getStateInformation (state);
    return state;
}

// The usual state, written to the folder as "state.quillfern".
juce::MemoryBlock writeState (const Folder& folder)
{
    auto state = makeState();
    folder["state.quillfern"].replaceWithData (state.getData(), state.getSize());
    return state;
}

// The state with lane 2's plugin replaced by one that does not exist.
juce::MemoryBlock withMissingPlugin (const juce::MemoryBlock& state)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

    // The index attribute counts from 0, so 1 is the lane that the tool's message calls lane 2.
    // Only the plugin's name and file change; the rest stays readable, so the tool gets as far as
    // loading the plugin.
    for (auto* lane : xml->getChildByName ("LANES")->getChildIterator())
        if (lane->getIntAttribute ("index") == 1)
            if (auto* plugin = lane->getChildByName ("PLUGIN"))
                plugin->setAttribute ("name", "Gone Plugin"), plugin->setAttribute ("file", "/nonexistent/Gone Plugin.vst3");

    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);
    return changed;
}

// The state as a VST3 host exports it: a .vstpreset file whose component chunk holds it.
juce::MemoryBlock asVst3Preset (const juce::MemoryBlock& state)
{
    juce::MemoryOutputStream out;
    // The header is 4 + 4 + 32 + 8 = 48 bytes: magic, version, class id and the offset of the
    // chunk list. The state follows it and the list comes last, so a state of 1000 bytes puts the
    // list at 1048. The one "Comp" entry gives the offset and size of the state.
    const juce::int64 chunkStart = 48;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (juce::String::repeatedString ("0", 32).toRawUTF8(), 32);
    out.writeInt64 (chunkStart + (juce::int64) state.getSize());
    out.write (state.getData(), state.getSize());
    out.write ("List", 4);
    out.writeInt (1);
    out.write ("Comp", 4);
    out.writeInt64 (chunkStart);
    out.writeInt64 ((juce::int64) state.getSize());
    return out.getMemoryBlock();
}

// What the tool should write, computed here: the state restored into a processor, the input
// played through it block by block with the transport at each block's position, and the
// result taken from the reported latency on. Channels past the first pair are the input's.
juce::AudioBuffer<float> renderInProcess (const juce::MemoryBlock& state, const juce::AudioBuffer<float>& input,
                                          const juce::AudioBuffer<float>* sidechain, double bpm, int block, int tail)
{
    qftest::PreparedProcessor p (rate, block);
    p->showWarning = [] (const juce::String& message)
    { ADD_FAILURE() << message; };
    EXPECT_TRUE (p->restoreState (state.getData(), (int) state.getSize()));
    // Restoring does not mean that the plugins are there yet; they have to be in place before the
    // processor is prepared again and played.
    EXPECT_TRUE (waitForLanes (*p, 2));

    // Prepares again with both plugins loaded, then runs the message loop so that latency changes
    // arrive before the total is updated and read.
    p->releaseResources();
    p->prepareToPlay (rate, block);
    qftest::runMessageLoop (50);
    p->updateLatencies();

    const int latency = p->getLatencySamples();
    EXPECT_EQ (latency, fixtureLatency);

    const int length = input.getNumSamples() + tail;
    const int channels = input.getNumChannels();
    // The output comes out late by the latency, so that many extra samples are played to push the
    // end through. With 72000 input samples and no tail this is 72100: at a block of 256, 281 full
    // blocks and a last one of 164.
    juce::AudioBuffer<float> played (2, length + latency);

    for (int pos = 0; pos < played.getNumSamples(); pos += block)
    {
        const int n = juce::jmin (block, played.getNumSamples() - pos);
        // Channels 0 and 1 carry the input, and those from 2 on the sidechain, or silence when
        // there is none. The jmin feeds a mono source to both sides. Past the end of the input
        // everything is silent, which covers the tail and the latency.
        auto host = qftest::makeBuffer (n, [&] (int ch, int i)
                                        {
            const int at = pos + i;
            const auto* source = ch < 2 ? &input : sidechain;
            if (source == nullptr || at >= input.getNumSamples())
                return 0.0f;
            return source->getSample (juce::jmin (ch % 2, source->getNumChannels() - 1), at); });

        // The position is in quarter notes: at 140 bpm, sample 256 is 256 * 140 / (60 * 48000),
        // about 0.0124.
        p.playHead.set (bpm, (double) pos * bpm / (60.0 * rate), true);
        p.process (host);

        for (int ch = 0; ch < 2; ++ch)
            played.copyFrom (ch, pos, host, ch, 0, n);
    }

    juce::AudioBuffer<float> expected (channels, length);
    // The copy for the extra channels covers the input's length only, so their tail would
    // otherwise be left unset.
    expected.clear();

    for (int ch = 0; ch < channels; ++ch)
    {
        // Processed channels skip the first 100 samples to line up with the input again. Channels
        // past the pair were never delayed and are copied from the start. A mono input keeps only
        // the left output.
        if (ch < 2)
            expected.copyFrom (ch, 0, played, ch, latency, length);
        else
            expected.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());
    }

    return expected;
}

juce::String path (const juce::File& f) { return f.getFullPathName(); }
} // namespace

//==============================================================================
TEST (Render, MatchesTheProcessorRunInProcess)
{
    struct Row
    {
        const char* name;
        int inputChannels, sidechainChannels; // 0: no sidechain file
        double bpm;
        int block;
        double tailSeconds;
        bool vst3Preset;
    };

    const Row rows[] = {
        { "stereo with a stereo sidechain", 2, 2, 140.0, 256, 0.0, false },
        { "mono, from a VST3 preset, with a tail", 1, 0, 97.5, 512, 0.25, true },
        { "three channels, a mono sidechain", 3, 1, 999.0, 100, 0.0, false },
    };

    Folder folder;
    const auto state = makeState();
    const int length = (int) (1.5 * rate);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto input = signal (row.inputChannels, length);
        // Made even for a row without a sidechain, with at least one channel, so that sc.wav is
        // always in the folder and the listing checked below is the same apart from the state
        // file.
        const auto sidechainAudio = signal (juce::jmax (1, row.sidechainChannels), length, 0.003f);
        writeWav (folder["in.wav"], input);
        writeWav (folder["sc.wav"], sidechainAudio);
        // Otherwise the output of the row before could pass for this one's.
        folder["out.wav"].deleteFile();

        const auto stateFile = folder[row.vst3Preset ? "state.vstpreset" : "state.quillfern"];
        const auto stateBytes = row.vst3Preset ? asVst3Preset (state) : state;
        stateFile.replaceWithData (stateBytes.getData(), stateBytes.getSize());

        juce::StringArray args { "--state", path (stateFile), "--in", path (folder["in.wav"]), "--out", path (folder["out.wav"]),
                                 "--bpm", juce::String (row.bpm), "--block", juce::String (row.block), "--tail", juce::String (row.tailSeconds) };
        if (row.sidechainChannels > 0)
            args.addArray ({ "--sidechain", path (folder["sc.wav"]) });

        const auto run = qftest::runProgram (tool, args);
        ASSERT_EQ (run.exitCode, qf::renderExit::done) << run.err;
        EXPECT_EQ (run.err, "") << "prints nothing when stderr is not a terminal";
        EXPECT_EQ (run.out, "");

        const auto tail = (int) std::llround (row.tailSeconds * rate);
        const auto expected = renderInProcess (state, input, row.sidechainChannels > 0 ? &sidechainAudio : nullptr, row.bpm, row.block, tail);
        const auto written = readWav (folder["out.wav"]);

        EXPECT_TRUE (written.isFloat && written.bits == 32);
        EXPECT_EQ (written.sampleRate, rate);
        ASSERT_EQ (written.audio.getNumChannels(), row.inputChannels);
        ASSERT_EQ (written.audio.getNumSamples(), length + tail);

        // Exact equality holds only because both sides use the same block size, tempo and float
        // samples. ASSERT stops at the first difference instead of reporting thousands.
        for (int ch = 0; ch < row.inputChannels; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                ASSERT_EQ (written.audio.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << " sample " << i;

        // The lanes did change the signal: the comparison is not of two copies of the input.
        float largestChange = 0.0f;
        for (int i = 0; i < length; ++i)
            largestChange = juce::jmax (largestChange, std::abs (written.audio.getSample (0, i) - input.getSample (0, i)));
        EXPECT_GT (largestChange, 0.1f);
        EXPECT_EQ (folder.names(), "in.wav out.wav sc.wav " + stateFile.getFileName()) << "no file left behind";
        // The name differs between rows, so a leftover would break the next row's listing.
        stateFile.deleteFile();
    }
}

TEST (Render, BadInputGetsOneLineAndNoOutput)
{
    Folder folder;
    const auto state = writeState (folder);
    const auto missingPlugin = withMissingPlugin (state);
    folder["missing-plugin.quillfern"].replaceWithData (missingPlugin.getData(), missingPlugin.getSize());

    const int length = 4800;
    writeWav (folder["in.wav"], signal (2, length));
    writeWav (folder["sc-44k.wav"], signal (2, length), 44100.0);
    writeWav (folder["sc-short.wav"], signal (2, length - 1));
    folder["notes.txt"].replaceWithText ("not audio");

    struct Row
    {
        const char* name;
        // File values are names inside the test folder; numbers are passed as they stand.
        std::vector<std::pair<juce::String, juce::String>> changes; // option, value ("" removes it)
        int exitCode;
        const char* says;
    };

    // The last row alone expects renderExit::failed: its options and files can be read, and the
    // trouble appears only when a plugin is loaded. The tempo rows sit just outside both limits,
    // 19.9 and 999.5.
    const Row rows[] = {
        { "missing input", { { "--in", "nothing.wav" } }, qf::renderExit::badInput, "cannot read the input '" },
        { "input that is not audio", { { "--in", "notes.txt" } }, qf::renderExit::badInput, "not a WAV or AIFF file" },
        { "missing state", { { "--state", "nothing.quillfern" } }, qf::renderExit::badInput, "cannot read the state '" },
        { "state that is not Quillfern's", { { "--state", "in.wav" } }, qf::renderExit::badInput, "is not a Quillfern preset or saved state" },
        { "sidechain at another rate", { { "--sidechain", "sc-44k.wav" } }, qf::renderExit::badInput, "is at 44100 Hz and the input at 48000 Hz" },
        { "sidechain of another length", { { "--sidechain", "sc-short.wav" } }, qf::renderExit::badInput, "is 4799 samples long and the input 4800" },
        { "tempo below 20", { { "--bpm", "19.9" } }, qf::renderExit::badInput, "--bpm must be a tempo from 20 to 999" },
        { "tempo above 999", { { "--bpm", "999.5" } }, qf::renderExit::badInput, "--bpm must be a tempo from 20 to 999" },
        { "tempo that is not a number", { { "--bpm", "fast" } }, qf::renderExit::badInput, "--bpm must be a tempo from 20 to 999" },
        { "block of no samples", { { "--block", "0" } }, qf::renderExit::badInput, "--block must be" },
        { "negative tail", { { "--tail", "-1" } }, qf::renderExit::badInput, "--tail must be" },
        { "no output named", { { "--out", "" } }, qf::renderExit::badInput, "missing --out" },
        { "output folder missing", { { "--out", "no-folder/out.wav" } }, qf::renderExit::badInput, "its folder does not exist" },
        { "plugin that does not load", { { "--state", "missing-plugin.quillfern" } }, qf::renderExit::failed, "lane 2 (Gone Plugin, /nonexistent/Gone Plugin.vst3) failed to load" },
    };

    const juce::String previous = "the output of an earlier render";

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Written anew for each row, so that a tool that truncated or removed the old output
        // before failing would be caught.
        folder["out.wav"].replaceWithText (previous);
        const auto before = folder.names();

        // Each row starts from options that work and changes only its own, so the message can be
        // traced to that change.
        std::map<juce::String, juce::String> options { { "--state", "state.quillfern" }, { "--in", "in.wav" }, { "--out", "out.wav" } };
        for (const auto& [option, value] : row.changes)
            options[option] = value;

        juce::StringArray args;
        for (const auto& [option, value] : options)
            if (value.isNotEmpty())
                args.addArray ({ option, option == "--bpm" || option == "--block" || option == "--tail" ? value : path (folder.dir.getChildFile (value)) });

        const auto run = qftest::runProgram (tool, args);

        EXPECT_EQ (run.exitCode, row.exitCode);
        EXPECT_TRUE (run.err.startsWith ("quillfern-render: ")) << run.err;
        EXPECT_TRUE (run.err.contains (row.says)) << run.err;
        // The first newline must be the last character, so the message is one line and ends
        // properly. Empty output would also satisfy this, as -1 equals -1, but the prefix check
        // above rejects it.
        EXPECT_EQ (run.err.indexOfChar ('\n'), run.err.length() - 1) << "one line: " << run.err;
        EXPECT_EQ (run.out, "");
        EXPECT_EQ (folder["out.wav"].loadFileAsString(), previous);
        EXPECT_EQ (folder.names(), before) << "no file left behind";
    }
}

TEST (Render, StopSignalRemovesTheTemporaryFileAndKeepsTheOldOutput)
{
    Folder folder;
    writeState (folder);
    writeWav (folder["in.wav"], signal (2, 4800));

    for (const int sig : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (sig == SIGINT ? "SIGINT" : "SIGTERM");
        const juce::String previous = "the output of an earlier render";
        folder["out.wav"].replaceWithText (previous);
        const auto before = folder.names();
        bool sawTemporaryFile = false;

        // An hour of tail keeps it rendering until the signal comes.
        const auto run = qftest::runProgram (tool, { "--state", path (folder["state.quillfern"]), "--in", path (folder["in.wav"]), "--out", path (folder["out.wav"]), "--tail", "3600" },
                                             [&] (pid_t child)
                                             {
                                                 // The temporary name contains the child's process
                                                 // id, so it can be worked out only once the child is
                                                 // running.
                                                 const auto temporary = folder.dir.getChildFile (".out.wav." + juce::String ((int) child) + ".part");

                                                 for (int waited = 0; waited < 30000 && ! sawTemporaryFile; waited += 2)
                                                 {
                                                     // A missing file has size 0, so this turns true only
                                                     // once audio or a header has been written. A signal
                                                     // sent earlier might come before there was anything
                                                     // to remove.
                                                     sawTemporaryFile = temporary.getSize() > 0;
                                                     juce::Thread::sleep (2);
                                                 }

                                                 // Sent even when the file never appeared, so the
                                                 // child does not go on rendering the long tail.
                                                 kill (child, sig);
                                             });

        EXPECT_TRUE (sawTemporaryFile);
        // The child has to die of the signal itself. If it cleaned up and then exited with a code,
        // run.signal would be 0 and this would fail.
        EXPECT_EQ (run.signal, sig) << "exit code " << run.exitCode << ": " << run.err;
        EXPECT_EQ (folder["out.wav"].loadFileAsString(), previous);
        EXPECT_EQ (folder.names(), before) << "no file left behind";
    }
}

TEST (Render, ShowsProgressOnATerminal)
{
    Folder folder;
    writeState (folder);
    writeWav (folder["in.wav"], signal (2, 48000));

    // A pseudo-terminal stands in for the user's: the child writes to one end and the test reads
    // from the other. O_NOCTTY keeps it from becoming the test's own controlling terminal, and the
    // far end can be opened only after grantpt and unlockpt.
    const int master = posix_openpt (O_RDWR | O_NOCTTY);
    ASSERT_GE (master, 0);
    ASSERT_EQ (grantpt (master), 0);
    ASSERT_EQ (unlockpt (master), 0);
    const int terminal = open (ptsname (master), O_RDWR | O_NOCTTY);
    ASSERT_GE (terminal, 0);

    juce::String shown;
    const auto run = qftest::runProgram (
        tool, { "--state", path (folder["state.quillfern"]), "--in", path (folder["in.wav"]), "--out", path (folder["out.wav"]) },
        [&] (pid_t)
        {
            // The child has its own copy by now. While this process kept one open, the read below
            // would not end when the child exits.
            close (terminal);
            char bytes[256];
            pollfd waiting { master, POLLIN, 0 };

            // Reading ends with an error once the child, the last holder of the terminal, exits.
            while (poll (&waiting, 1, 60000) > 0)
            {
                // Reading while the child runs also keeps the terminal's buffer from filling up
                // and blocking it.
                const auto got = read (master, bytes, sizeof (bytes));
                if (got <= 0)
                    break;
                shown += juce::String::fromUTF8 (bytes, (int) got);
            }
        },
        terminal);
    close (master);

    EXPECT_EQ (run.exitCode, qf::renderExit::done);
    // The text is in shown, not in run.err, because stderr went to the terminal and not to the
    // capture file.
    EXPECT_TRUE (shown.contains ("  0%")) << shown;
    EXPECT_TRUE (shown.contains ("100%")) << shown;
    EXPECT_TRUE (shown.contains ("x real time")) << shown;
    EXPECT_TRUE (shown.endsWith ("\n")) << shown;
}

// With --time-direct the tool also plays the input through the same plugins chained directly
// and prints both processing times; the rendered file is the same as without it.
TEST (Render, TimesTheDirectChainOfTheSamePluginsOnRequest)
{
    Folder folder;
    writeState (folder);
    writeWav (folder["in.wav"], signal (2, 48000));
    // Both renders use the same state and input and differ only in the extra options and the
    // output name.
    auto render = [&] (const char* out, const juce::StringArray& more)
    {
        juce::StringArray args { "--state", path (folder["state.quillfern"]), "--in", path (folder["in.wav"]), "--out", path (folder[out]) };
        args.addArray (more);
        return qftest::runProgram (tool, args);
    };

    const auto plain = render ("plain.wav", {});
    const auto timed = render ("timed.wav", { "--time-direct" });
    ASSERT_EQ (plain.exitCode, qf::renderExit::done) << plain.err;
    ASSERT_EQ (timed.exitCode, qf::renderExit::done) << timed.err;
    EXPECT_EQ (plain.out, "");

    // "processing (CPU time): Quillfern A s, direct chain B s, ratio C", every number above 0.
    EXPECT_TRUE (timed.out.startsWith ("processing (CPU time): Quillfern ")) << timed.out;
    // Splitting at spaces and commas leaves an empty token after each comma, which is removed. The
    // twelve left are "processing", "(CPU", "time):", "Quillfern", A, "s", "direct", "chain", B,
    // "s", "ratio", C, so the numbers are at 4, 8 and 11.
    auto tokens = juce::StringArray::fromTokens (timed.out.trim(), " ,", {});
    tokens.removeEmptyStrings();
    ASSERT_EQ (tokens.size(), 12) << timed.out;
    const double quillfern = tokens[4].getDoubleValue(), direct = tokens[8].getDoubleValue(), ratio = tokens[11].getDoubleValue();
    EXPECT_GT (quillfern, 0.0);
    EXPECT_GT (direct, 0.0);
    // The printed figures are rounded, so the ratio is allowed 1 % plus 0.002: for 1.5 that is
    // 0.017.
    EXPECT_NEAR (ratio, quillfern / direct, 0.01 * ratio + 0.002);

    // Compares whole files, so the headers must match as well as the samples.
    juce::MemoryBlock plainBytes, timedBytes;
    ASSERT_TRUE (folder["plain.wav"].loadFileAsData (plainBytes) && folder["timed.wav"].loadFileAsData (timedBytes));
    EXPECT_TRUE (plainBytes == timedBytes) << "the timing leaves the render as it is";
}
