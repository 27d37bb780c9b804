/*
 * Runs the quillfern-render program on files in a temporary folder and checks how it ends, what it
 * prints, the audio it writes and what it leaves in the folder. makeState() builds a two-lane
 * state from fixture plugins, which the tests save as it is, alter or wrap in another container.
 * One test compares the written audio sample by sample with renderInProcess(), which plays the
 * same input through a processor inside the test. The failure tests each start from a working
 * command line, change a few options per table row and compare the folder before and after. Small
 * byte writers supply audio files whose headers do not fit their content.
 */
#include "TestKit.h"
#include "render/OfflineRender.h"
#include "render/ToolProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>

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
        // createTempFile() only picks a name that is not in use; the folder itself has to be made
        // here.
        dir.createDirectory();
    }

    // Runs on an early return from a failed ASSERT too, so a failing test also cleans up.
    ~Folder() { dir.deleteRecursively(); }

    juce::File operator[] (const char* name) const { return dir.getChildFile (name); }

    // Every name in the folder, hidden ones included, in order.
    juce::String names() const
    {
        juce::StringArray found;
        // The flags do not exclude hidden files, which matters because the tool's temporary file
        // has a name that starts with a dot. Subfolders are listed but not entered.
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
            found.add (f.getFileName());
        // The file system returns names in no fixed order; sorted, two listings can be compared as
        // strings.
        found.sort (false);
        return found.joinIntoString (" ");
    }

    juce::File dir;
};

// A distinct signal per channel; the sidechain's differs from the input's.
juce::AudioBuffer<float> signal (int channels, int length, float frequency = 0.01f)
{
    juce::AudioBuffer<float> buffer (channels, length);

    // The frequency grows with the channel number and each channel has its own small offset, so
    // swapped or duplicated channels show up in a comparison. Counting from i + 1 keeps the first
    // sample of channel 0 from being zero.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, 0.5f * std::sin (frequency * (float) (i + 1) * (float) (ch + 1)) + 0.01f * (float) ch);

    return buffer;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate = rate)
{
    // FileOutputStream appends to a file that exists, so an old one has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // 32 bits makes the WAV writer store floats, so the samples reach the tool without rounding.
    // The writer owns the stream, and its destructor completes the file when this function
    // returns.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate,
                                                                          (unsigned int) audio.getNumChannels(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// The defaults stand for a file that could not be read: no channels, no samples and a rate of 0,
// which the callers' expectations then reject.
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
    // The reader owns the stream, and `true` has the stream deleted if no reader can be made, so
    // neither case leaks it.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));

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
    // Gives up after 2000 rounds of 10 ms, about 20 s, and returns false; reporting the failure is
    // left to the caller.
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
    // Turns any warning from the processor into a test failure. It is set before the plugins load,
    // so their warnings count too.
    p->showWarning = [] (const juce::String& message)
    { ADD_FAILURE() << message; };

    // Lanes count from 0 in the code and from 1 in the tool's messages: index 1 here is the "lane
    // 2" of the expected errors below.
    EXPECT_TRUE (qftest::loadAndWait (*p, 0, qftest::describeBundle (QF_FIXTURE_GAIN)));
    EXPECT_TRUE (qftest::loadAndWait (*p, 1, qftest::describeBundle (QF_FIXTURE_SIDECHAIN)));

    p->numLanes = 2;
    // Knobs run from 0 to 1. The gain knob spans -24 to 24 dB, so 6 dB is (6 + 24) / 48 = 0.625.
    // The delay knob spans 8192 samples, so 100 samples is 100 / 8192.
    p->setParam (qf::kid (0, 0), (fixtureGainDb + 24.0f) / 48.0f);
    p->setParam (qf::kid (0, 1), (float) fixtureLatency / 8192.0f);
    p->setParam (qf::lid (1, "sidechain"), 1.0f);
    // Within each byte, bits 0-1 are set for the first lane alone, bits 2-3 for both, bits 4-5 for
    // the second alone and bits 6-7 for neither, so the state holds every combination of the two
    // lanes.
    p->patterns[0].steps[0] = 0x0f0f0f0fu;
    p->patterns[0].steps[1] = 0x3c3c3c3cu;

    // One block hands the knob values to the plugins, so their own states hold them too.
    auto buffer = qftest::makeBuffer (256, qftest::testSignal);
    // Has to come before the state is taken below.
    p.process (buffer);

    // The new latency reaches the host as a message, which must not outlive the plugin.
    for (int waited = 0; waited < 5000 && p->lanes[0].plugin->getLatencySamples() != fixtureLatency; waited += 5)
        qftest::runMessageLoop (5);
    // The loop above also ends when its 5 s are over, so the latency is checked once more.
    EXPECT_EQ (p->lanes[0].plugin->getLatencySamples(), fixtureLatency);

    juce::MemoryBlock state;
    p->getStateInformation (state);
    return state;
}

// The usual state, written to the folder as "state.quillfern".
juce::MemoryBlock writeState (const Folder& folder)
{
    // The bytes are returned as well, for a test that goes on to alter them.
    auto state = makeState();
    folder["state.quillfern"].replaceWithData (state.getData(), state.getSize());
    return state;
}

// The state with lane 2's plugin replaced by one that does not exist.
juce::MemoryBlock withMissingPlugin (const juce::MemoryBlock& state)
{
    // A saved state is XML in a binary wrapping, so it is unpacked, edited and packed again.
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

    // Only the name and file change; the rest of the description and the lane stay. Both values
    // return in the error expected for "plugin that does not load".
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
    // The header takes 4 + 4 + 32 + 8 = 48 bytes, so the state starts right behind it.
    const juce::int64 chunkStart = 48;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (juce::String::repeatedString ("0", 32).toRawUTF8(), 32);
    // The offset of the chunk list, which follows the state: with a state of 1000 bytes it is
    // 1048.
    out.writeInt64 (chunkStart + (juce::int64) state.getSize());
    out.write (state.getData(), state.getSize());
    out.write ("List", 4);
    out.writeInt (1);
    // The list's single entry: the chunk's name, where it starts and how long it is.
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
    // Uses the rate and block size the tool is given, since the results are compared for exact
    // equality.
    qftest::PreparedProcessor p (rate, block);
    p->showWarning = [] (const juce::String& message)
    { ADD_FAILURE() << message; };
    EXPECT_TRUE (p->restoreState (state.getData(), (int) state.getSize()));
    EXPECT_TRUE (waitForLanes (*p, 2));

    // Prepares again now that both plugins are in place, then handles pending messages and
    // refreshes the latency. Without this the figure read below might not yet include Fixture
    // Gain's 100 samples, and the output would be cut at the wrong place.
    p->releaseResources();
    p->prepareToPlay (rate, block);
    qftest::runMessageLoop (50);
    p->updateLatencies();

    const int latency = p->getLatencySamples();
    EXPECT_EQ (latency, fixtureLatency);

    const int length = input.getNumSamples() + tail;
    const int channels = input.getNumChannels();
    // The output comes `latency` samples late, so that many more are played to get the end out.
    // With 72000 input samples, no tail and 100 of latency, 72100 are played and samples 100 to
    // 72099 are kept.
    juce::AudioBuffer<float> played (2, length + latency);

    for (int pos = 0; pos < played.getNumSamples(); pos += block)
    {
        // The last block may be shorter: 72100 samples in blocks of 256 make 281 full blocks and
        // one of 164.
        const int n = juce::jmin (block, played.getNumSamples() - pos);
        auto host = qftest::makeBuffer (n, [&] (int ch, int i)
                                        {
            const int at = pos + i;
            // Host channels 0 and 1 carry the input, the ones after them the sidechain.
            const auto* source = ch < 2 ? &input : sidechain;
            // Silence stands in for a missing sidechain and for everything past the end of the
            // input, which covers the tail and the extra latency samples. Testing the input's
            // length serves the sidechain too, as both have the same length.
            if (source == nullptr || at >= input.getNumSamples())
                return 0.0f;
            // A mono source feeds both channels of its pair, because the index is capped at its
            // last channel. Of an input with three channels the first two are played.
            return source->getSample (juce::jmin (ch % 2, source->getNumChannels() - 1), at); });

        // The block's start in beats: samples * bpm / (60 * rate). At 140 BPM the second block of
        // 256 starts at 256 * 140 / 2880000, about 0.0124.
        p.playHead.set (bpm, (double) pos * bpm / (60.0 * rate), true);
        p.process (host);

        for (int ch = 0; ch < 2; ++ch)
            played.copyFrom (ch, pos, host, ch, 0, n);
    }

    juce::AudioBuffer<float> expected (channels, length);
    // Needed because the channels past the second are filled only for the input's length; their
    // tail has to be silence.
    expected.clear();

    for (int ch = 0; ch < channels; ++ch)
    {
        // A mono input takes only the left channel of the played pair.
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

    // Between them the rows cover one, two and three channels, a sidechain that is stereo, mono or
    // absent, both containers for the state, a tail, and the highest tempo the tool accepts, 999.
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
        // A sidechain file is written for every row, with at least one channel, but passed on only
        // when the row asks for it. The folder listing expected at the end is therefore the same
        // for all rows.
        const auto sidechainAudio = signal (juce::jmax (1, row.sidechainChannels), length, 0.003f);
        writeWav (folder["in.wav"], input);
        writeWav (folder["sc.wav"], sidechainAudio);
        // Removes the previous row's result, so a run that writes nothing cannot pass on it.
        folder["out.wav"].deleteFile();

        const auto stateFile = folder[row.vst3Preset ? "state.vstpreset" : "state.quillfern"];
        const auto stateBytes = row.vst3Preset ? asVst3Preset (state) : state;
        stateFile.replaceWithData (stateBytes.getData(), stateBytes.getSize());

        juce::StringArray args { "--state", path (stateFile), "--in", path (folder["in.wav"]), "--out", path (folder["out.wav"]),
                                 "--bpm", juce::String (row.bpm), "--block", juce::String (row.block), "--tail", juce::String (row.tailSeconds) };
        if (row.sidechainChannels > 0)
            args.addArray ({ "--sidechain", path (folder["sc.wav"]) });

        const auto run = qftest::runProgram (tool, args);
        // Ends the test on failure, since everything below needs the written file.
        ASSERT_EQ (run.exitCode, qf::renderExit::done) << run.err;
        EXPECT_EQ (run.err, "") << "prints nothing when stderr is not a terminal";
        EXPECT_EQ (run.out, "");

        // The tail in samples: 0.25 s at 48000 Hz is 12000.
        const auto tail = (int) std::llround (row.tailSeconds * rate);
        const auto expected = renderInProcess (state, input, row.sidechainChannels > 0 ? &sidechainAudio : nullptr, row.bpm, row.block, tail);
        const auto written = readWav (folder["out.wav"]);

        EXPECT_TRUE (written.isFloat && written.bits == 32);
        EXPECT_EQ (written.sampleRate, rate);
        ASSERT_EQ (written.audio.getNumChannels(), row.inputChannels);
        ASSERT_EQ (written.audio.getNumSamples(), length + tail);

        // Equality is exact, with no tolerance. ASSERT stops at the first difference, where EXPECT
        // could print one failure for each of thousands of samples.
        for (int ch = 0; ch < row.inputChannels; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                ASSERT_EQ (written.audio.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << " sample " << i;

        // The lanes did change the signal: the comparison is not of two copies of the input.
        float largestChange = 0.0f;
        for (int i = 0; i < length; ++i)
            largestChange = juce::jmax (largestChange, std::abs (written.audio.getSample (0, i) - input.getSample (0, i)));
        EXPECT_GT (largestChange, 0.1f);
        EXPECT_EQ (folder.names(), "in.wav out.wav sc.wav " + stateFile.getFileName()) << "no file left behind";
        // The rows use two different names for the state; a leftover would show up in the next
        // row's listing.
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
    // One sample short is enough to be refused: 4799 against 4800.
    writeWav (folder["sc-short.wav"], signal (2, length - 1));
    folder["notes.txt"].replaceWithText ("not audio");

    struct Row
    {
        const char* name;
        std::vector<std::pair<juce::String, juce::String>> changes; // option, value ("" removes it)
        int exitCode;
        const char* says;
    };

    // Each row breaks one thing in a command line that otherwise works. The last one expects
    // `failed` and not `badInput`: its options and files are well formed, and the trouble appears
    // when the plugin is loaded.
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
        { "no time to load plugins", { { "--load-timeout", "0" } }, qf::renderExit::badInput, "--load-timeout must be a whole number of seconds from 1 to 3600" },
        { "no output named", { { "--out", "" } }, qf::renderExit::badInput, "missing --out" },
        { "output folder missing", { { "--out", "no-folder/out.wav" } }, qf::renderExit::badInput, "its folder does not exist" },
        { "plugin that does not load", { { "--state", "missing-plugin.quillfern" } }, qf::renderExit::failed, "lane 2 (Gone Plugin, /nonexistent/Gone Plugin.vst3) failed to load" },
    };

    const juce::String previous = "the output of an earlier render";

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // With an earlier output in place, a tool that empties or replaces the file before it has
        // a good render is caught.
        folder["out.wav"].replaceWithText (previous);
        const auto before = folder.names();

        // The working command line. A row's change replaces one of these options or adds another,
        // and the map passes them in alphabetical order.
        std::map<juce::String, juce::String> options { { "--state", "state.quillfern" }, { "--in", "in.wav" }, { "--out", "out.wav" } };
        for (const auto& [option, value] : row.changes)
            options[option] = value;

        juce::StringArray args;
        // An empty value drops the option altogether. The four numeric options go in as written,
        // and any other value becomes the path of a file in the folder.
        for (const auto& [option, value] : options)
            if (value.isNotEmpty())
                args.addArray ({ option, option == "--bpm" || option == "--block" || option == "--tail" || option == "--load-timeout" ? value : path (folder.dir.getChildFile (value)) });

        const auto run = qftest::runProgram (tool, args);

        EXPECT_EQ (run.exitCode, row.exitCode);
        EXPECT_TRUE (run.err.startsWith ("quillfern-render: ")) << run.err;
        EXPECT_TRUE (run.err.contains (row.says)) << run.err;
        // The first line break must also be the last character, which allows exactly one line.
        // Empty output would satisfy this too (-1 on both sides), but the check of the prefix
        // above fails for it.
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
                                                 // The tool writes to a hidden file beside the
                                                 // output, named after it and the process id: for
                                                 // process 4321 it is ".out.wav.4321.part".
                                                 const auto temporary = folder.dir.getChildFile (".out.wav." + juce::String ((int) child) + ".part");

                                                 // Waits up to about 30 s for bytes in that file, so
                                                 // the signal arrives while it is being written and
                                                 // there is something to remove.
                                                 for (int waited = 0; waited < 30000 && ! sawTemporaryFile; waited += 2)
                                                 {
                                                     // getSize() gives 0 for a file that does not exist,
                                                     // so missing and empty both mean waiting on.
                                                     sawTemporaryFile = temporary.getSize() > 0;
                                                     juce::Thread::sleep (2);
                                                 }

                                                 // Sent even if the file never showed, or the child
                                                 // would go on with its hour of tail; the expectation
                                                 // below reports that case.
                                                 kill (child, sig);
                                             });

        EXPECT_TRUE (sawTemporaryFile);
        // The child has to die by the signal itself instead of exiting with a code, so that a
        // calling shell can tell it was interrupted.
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

    // Opens a pseudo-terminal: the test reads from the master end, and the child gets the other
    // end as its terminal. O_NOCTTY keeps it from becoming the test's own controlling terminal.
    const int master = posix_openpt (O_RDWR | O_NOCTTY);
    ASSERT_GE (master, 0);
    // The other end can be opened only after access has been granted and the lock released, so
    // these calls keep this order.
    ASSERT_EQ (grantpt (master), 0);
    ASSERT_EQ (unlockpt (master), 0);
    const int terminal = open (ptsname (master), O_RDWR | O_NOCTTY);
    ASSERT_GE (terminal, 0);

    juce::String shown;
    const auto run = qftest::runProgram (
        tool, { "--state", path (folder["state.quillfern"]), "--in", path (folder["in.wav"]), "--out", path (folder["out.wav"]) },
        [&] (pid_t)
        {
            // The child has its own copy by now. If the test kept this one open, the terminal
            // would still have a holder after the child exits and the reading below would not end
            // with it.
            close (terminal);
            char bytes[256];
            pollfd waiting { master, POLLIN, 0 };

            // Reading ends with an error once the child, the last holder of the terminal, exits.
            while (poll (&waiting, 1, 60000) > 0)
            {
                // poll() gives up after 60 s without output, so a child that goes quiet cannot
                // hold the test here for good.
                const auto got = read (master, bytes, sizeof (bytes));
                // Linux reports the closed terminal as an error and not as an end of file, so a
                // negative result is the normal way out.
                if (got <= 0)
                    break;
                shown += juce::String::fromUTF8 (bytes, (int) got);
            }
        },
        terminal);
    close (master);

    EXPECT_EQ (run.exitCode, qf::renderExit::done);
    // The percentage is padded to a fixed width, hence the two spaces before the 0.
    EXPECT_TRUE (shown.contains ("  0%")) << shown;
    EXPECT_TRUE (shown.contains ("100%")) << shown;
    EXPECT_TRUE (shown.contains ("x real time")) << shown;
    // A closing line break leaves the shell's prompt on a line of its own.
    EXPECT_TRUE (shown.endsWith ("\n")) << shown;
}

// With --time-direct the tool also plays the input through the same plugins chained directly
// and prints both processing times; the rendered file is the same as without it.
TEST (Render, TimesTheDirectChainOfTheSamePluginsOnRequest)
{
    Folder folder;
    writeState (folder);
    writeWav (folder["in.wav"], signal (2, 48000));
    // Both runs share everything except the output's name and the extra option, so a difference
    // between the files can only come from the option.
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
    // 12 that remain are: processing, (CPU, time):, Quillfern, A, s, direct, chain, B, s, ratio,
    // C. So A is token 4, B token 8 and C token 11.
    auto tokens = juce::StringArray::fromTokens (timed.out.trim(), " ,", {});
    tokens.removeEmptyStrings();
    ASSERT_EQ (tokens.size(), 12) << timed.out;
    const double quillfern = tokens[4].getDoubleValue(), direct = tokens[8].getDoubleValue(), ratio = tokens[11].getDoubleValue();
    EXPECT_GT (quillfern, 0.0);
    EXPECT_GT (direct, 0.0);
    // The printed numbers are rounded, so the quotient matches only roughly. For a ratio of 1.25
    // the allowed difference is 0.0125 + 0.002 = 0.0145.
    EXPECT_NEAR (ratio, quillfern / direct, 0.01 * ratio + 0.002);

    juce::MemoryBlock plainBytes, timedBytes;
    ASSERT_TRUE (folder["plain.wav"].loadFileAsData (plainBytes) && folder["timed.wav"].loadFileAsData (timedBytes));
    EXPECT_TRUE (plainBytes == timedBytes) << "the timing leaves the render as it is";
}

//==============================================================================
namespace
{
// What identifies a file and its content: the inode behind its name, its size, modification
// time and bytes (a FIFO's are never read; a symbolic link is described by its target).
juce::String fingerprint (const juce::File& file)
{
    const auto name = file.getFullPathName();
    struct stat link
    {
    };

    // lstat() describes a symbolic link itself and not its target, so a link replaced by a regular
    // file is noticed.
    if (lstat (name.toRawUTF8(), &link) != 0)
        return "missing";

    juce::String print;
    // The device and inode change when a file is replaced by another of the same name, even with
    // equal bytes. The modification time, down to nanoseconds, gives away a rewrite in place.
    print << (juce::int64) link.st_dev << ":" << (juce::int64) link.st_ino << " mode " << (int) link.st_mode << " size " << (juce::int64) link.st_size
          << " mtime " << (juce::int64) link.st_mtim.tv_sec << "." << (juce::int64) link.st_mtim.tv_nsec;

    if (S_ISLNK (link.st_mode))
        return print + " -> " + file.getLinkedTarget().getFullPathName();

    // Directories and FIFOs end here: a directory has no bytes to load, and opening a FIFO for
    // reading would wait for a writer.
    if (! S_ISREG (link.st_mode))
        return print;

    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    juce::uint64 hash = 14695981039346656037ull; // FNV-1a

    for (size_t i = 0; i < bytes.getSize(); ++i)
        hash = (hash ^ (juce::uint8) bytes[i]) * 1099511628211ull;

    return print + " fnv " + juce::String::toHexString ((juce::int64) hash);
}

std::map<juce::String, juce::String> fingerprints (const Folder& folder)
{
    std::map<juce::String, juce::String> prints;

    // Goes into subfolders without following links. Hidden files are left out here;
    // Folder::names() covers those at the top level. Keys are relative paths, so two results can
    // be compared name by name.
    for (const auto& f : juce::RangedDirectoryIterator (folder.dir, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, juce::File::FollowSymlinks::no))
        prints[f.getFile().getRelativePathFrom (folder.dir)] = fingerprint (f.getFile());

    return prints;
}

void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

// A WAV file's header as written by hand, for values no writer would produce.
juce::MemoryBlock wavHeader (int channels, int bits, juce::uint32 dataBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The 36 bytes are "WAVE" (4), the format chunk with its header (8 + 16) and the header of the
    // data chunk (8).
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    // For 65535 channels of 16 bits the true rate is 48000 * 131070 = 6291360000 bytes per second,
    // and 1996392704 is stored.
    out.writeInt ((int) (juce::uint32) ((juce::int64) rate * channels * bits / 8)); // wraps: the field has 32 bits
    // Sixteen bits wide, so this wraps as well: 131070 bytes per frame is stored as 65534.
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    return out.getMemoryBlock();
}

// A mono AIFF with the given bits per sample and `frames` frames of bytes after the header.
juce::MemoryBlock aiff (int bits, int frames)
{
    // Two bytes per frame whatever `bits` says, so files with impossible bit depths still have a
    // plausible amount of data.
    const int dataBytes = frames * 2;
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    // "AIFF" (4), the COMM chunk with its header (8 + 18 = 26), the SSND header with its two
    // fields (8 + 8 = 16) and the samples. Unlike WAV, AIFF stores its numbers with the high byte
    // first.
    out.writeIntBigEndian (4 + 26 + 16 + dataBytes);
    out.write ("AIFFCOMM", 8);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian (1);
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian ((short) bits);
    const juce::uint8 rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 }; // 48000 as an 80-bit float
    out.write (rate48k, 10);
    out.write ("SSND", 4);
    // The chunk's size includes the offset and block size fields written next, both 0.
    out.writeIntBigEndian (8 + dataBytes);
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    for (int i = 0; i < dataBytes; ++i)
        out.writeByte ((char) (i * 7));
    return out.getMemoryBlock();
}

// A whole 32-bit float WAV whose data chunk claims far more than the file holds.
juce::MemoryBlock wavClaimingMore (const juce::AudioBuffer<float>& audio)
{
    const auto frames = audio.getNumSamples();
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // All bits set, the largest size the field can hold.
    out.writeInt (-1);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3); // float
    out.writeShort (2);
    out.writeInt ((int) rate);
    out.writeInt ((int) rate * 8);
    out.writeShort (8);
    out.writeShort (32);
    out.write ("data", 4);
    // Just under 4 GiB and a whole number of 8-byte frames. The 4800 frames written below are
    // 38400 bytes.
    out.writeInt ((int) 0xfffffff0u);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            out.writeFloat (audio.getSample (ch, i));
    return out.getMemoryBlock();
}

// The same as RF64, whose 64-bit data size (in the "ds64" chunk) claims a terabyte.
juce::MemoryBlock rf64ClaimingMore (const juce::AudioBuffer<float>& audio)
{
    const auto frames = audio.getNumSamples();
    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    // RF64 fills the 32-bit size fields with ones to say that the real sizes are in the "ds64"
    // chunk.
    out.writeInt (-1);
    out.write ("WAVEds64", 8);
    // Three 64-bit numbers and one of 32 bits: 3 * 8 + 4 = 28.
    out.writeInt (28);
    out.writeInt64 ((juce::int64) 1 << 40); // the RIFF size
    out.writeInt64 ((juce::int64) 1 << 40); // the data size
    // The number of frames that fits the claimed size at 8 bytes each: 2^40 / 8 = 2^37.
    out.writeInt64 (((juce::int64) 1 << 40) / 8);
    out.writeInt (0);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (3);
    out.writeShort (2);
    out.writeInt ((int) rate);
    out.writeInt ((int) rate * 8);
    out.writeShort (8);
    out.writeShort (32);
    out.write ("data", 4);
    // All ones again, which refers the reader to the data size in "ds64".
    out.writeInt (-1);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            out.writeFloat (audio.getSample (ch, i));
    return out.getMemoryBlock();
}

// The description a saved state holds for one of the fixture plugins, made without loading it:
// the framework identifies a VST3 class by a hash of its class id, which for a plugin built with
// the framework is made of fixed words, the manufacturer code and the plugin code.
juce::PluginDescription describeUnopened (const juce::String& bundle, const juce::String& name, const char* pluginCode)
{
    // Packs four characters into one number, the first in the highest byte: "QfFx" becomes
    // 0x51664678.
    auto code = [] (const char* c)
    { return (juce::uint32) (((juce::uint8) c[0] << 24) | ((juce::uint8) c[1] << 16) | ((juce::uint8) c[2] << 8) | (juce::uint8) c[3]); };

    juce::uint32 hash = 0;
    // Unsigned arithmetic wraps at 32 bits, which is part of the hash. The order of the words
    // changes the result, so it has to be the framework's.
    for (const auto word : { 0xABCDEF01u, 0x9182FAEBu, code ("QfFx"), code (pluginCode) })
        hash = hash * 31 + word;

    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.pluginFormatName = "VST3";
    d.manufacturerName = "QF Fixtures";
    // The bundle's path, by which the plugin is found; the expected error messages print the same
    // path.
    d.fileOrIdentifier = bundle;
    d.uniqueId = (int) hash;
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}

// The state with lane 2's plugin replaced by `plugin`; the lane keeps the state its old plugin
// saved, which the new one is given when it loads. With `lanesInUse` 1, lane 2 never plays.
juce::MemoryBlock withPlugin (const juce::MemoryBlock& state, const juce::PluginDescription& plugin, int lanesInUse = 2)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    // Sets how many lanes are in use on the root element; the description in lane 2 stays in the
    // state even when the lane is not.
    xml->setAttribute ("numLanes", lanesInUse);

    for (auto* lane : xml->getChildByName ("LANES")->getChildIterator())
    {
        if (lane->getIntAttribute ("index") == 1)
        {
            // `true` also deletes the element. The old one has to go first, or the lane would hold
            // two PLUGIN elements.
            lane->removeChildElement (lane->getChildByName ("PLUGIN"), true);
            // The lane takes ownership of the new element, hence release().
            lane->addChildElement (plugin.createXml().release());
        }
    }

    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);
    return changed;
}
} // namespace

// Inputs that once made the command replace its own input, crash, hang, fill the disk or leave
// its temporary file behind. Each ends with its exit status and one line on stderr (or, when a
// signal stops it, by that signal and silently), and leaves every file in the folder as it was:
// the same inodes with the same bytes, an earlier output included, and nothing new, hidden or not.
TEST (Render, BadInputNeverTouchesAFileAndEndsPromptly)
{
    const auto state = makeState();
    const int length = 4800;
    const auto audio = signal (2, length);

    // The description made without loading gives what the framework finds in a bundle.
    const auto gain = qftest::describeBundle (QF_FIXTURE_GAIN);
    // Checked on Fixture Gain because that one can be opened. If the computed id did not match the
    // framework's, the crash and hang rows would be testing an unknown plugin instead.
    ASSERT_EQ (describeUnopened (QF_FIXTURE_GAIN, "Fixture Gain", "Fgai").uniqueId, gain.uniqueId);

    // The first three descriptions are computed, because opening those bundles would crash or hang
    // the test itself. The last two plugins open normally and misbehave only when they are given a
    // state, so they can be described by looking into the bundle.
    const std::pair<const char*, juce::PluginDescription> traps[] = {
        { "crash.quillfern", describeUnopened (QF_FIXTURE_CRASH, "Fixture Crash", "Fcra") },
        { "crash-unused.quillfern", describeUnopened (QF_FIXTURE_CRASH, "Fixture Crash", "Fcra") },
        { "hang.quillfern", describeUnopened (QF_FIXTURE_HANG, "Fixture Hang", "Fhan") },
        { "state-crash.quillfern", qftest::describeBundle (QF_FIXTURE_STATE_CRASH) },
        { "state-hang.quillfern", qftest::describeBundle (QF_FIXTURE_STATE_HANG) },
    };

    // An id of 0 is what an empty description has, so it means that no plugin was found in the
    // bundle.
    for (const auto& trap : traps)
        ASSERT_TRUE (trap.second.uniqueId != 0) << trap.first;

    // Every row gets a folder of its own with all of these in it.
    auto populate = [&] (const Folder& folder)
    {
        folder["state.quillfern"].replaceWithData (state.getData(), state.getSize());
        writeWav (folder["in.wav"], audio);
        writeWav (folder["sc.wav"], signal (2, length, 0.003f));
        folder["x"].createDirectory();
        EXPECT_TRUE (folder["in.wav"].createSymbolicLink (folder["in-link.wav"], false));
        // A hard link is a second name for the same inode: comparing paths or resolving links does
        // not reveal it as the input.
        EXPECT_EQ (link (path (folder["in.wav"]).toRawUTF8(), path (folder["in-hard.wav"]).toRawUTF8()), 0);
        // Nothing ever writes to this FIFO, so a program that simply opened it for reading would
        // wait without end.
        EXPECT_EQ (mkfifo (path (folder["pipe.wav"]).toRawUTF8(), 0600), 0);

        // Four frames of 65535 channels at 2 bytes, 524280 bytes in all. The extra bytes are
        // zeroed and the header's size is true, so the number of channels is the one unusual thing
        // about the file.
        auto wide = wavHeader (65535, 16, 65535u * 2u * 4u);
        wide.setSize (wide.getSize() + 65535u * 2u * 4u, true);
        writeBytes (folder["wide.wav"], wide);
        writeBytes (folder["bits0.aiff"], aiff (0, length));
        writeBytes (folder["bits7.aiff"], aiff (7, length));
        writeBytes (folder["long-data.wav"], wavClaimingMore (audio));
        writeBytes (folder["long-rf64.wav"], rf64ClaimingMore (audio));
        writeWav (folder["100hz.wav"], audio, 100.0);

        for (const auto& [name, plugin] : traps)
        {
            // The "unused" variant keeps one lane in use, so its crashing plugin sits in a lane
            // that does not play.
            const auto changed = withPlugin (state, plugin, juce::String (name).contains ("unused") ? 1 : 2);
            folder[name].replaceWithData (changed.getData(), changed.getSize());
        }
    };

    struct Row
    {
        const char* name;
        std::vector<std::pair<juce::String, juce::String>> changes; // option, value
        int exitCode;                                               // -1: ended by `sendSignal`
        const char* says;                                           // on stderr, or "" for nothing
        int sendSignal = 0;                                         // sent 1.5 s after the start
    };

    // These strings are named locals because the rows hold bare pointers into them; a temporary
    // would be gone before the rows are read.
    const juce::String crashLane = "lane 2 (Fixture Crash, " + juce::String (QF_FIXTURE_CRASH) + ") crashed when it was opened to be examined";
    // The 4 s is the --load-timeout given in the rows that expect this message.
    const juce::String hangLane = "lane 2 (Fixture Hang, " + juce::String (QF_FIXTURE_HANG) + ") did not open within 4 s when it was examined";
    const juce::String stateCrashLane = "lane 2 (Fixture State Crash, " + juce::String (QF_FIXTURE_STATE_CRASH) + ") crashed while loading";
    const juce::String stateHangLane = "lane 2 (Fixture State Hang, " + juce::String (QF_FIXTURE_STATE_HANG) + ") did not finish loading within 4 s";
    constexpr int ok = qf::renderExit::done, bad = qf::renderExit::badInput, failed = qf::renderExit::failed;

    // The first six rows name an input file as the output in different ways; the rest cover
    // unusual headers, files that are not regular, and plugins that crash or hang. The rows that
    // expect `ok` must still produce a full render.
    const Row rows[] = {
        { "output is the input", { { "--out", "in.wav" } }, bad, "is the input" },
        { "output is the input by a roundabout path", { { "--out", "./x/../in.wav" } }, bad, "is the input" },
        { "output is a symbolic link to the input", { { "--out", "in-link.wav" } }, bad, "is the input" },
        { "output is a hard link to the input", { { "--out", "in-hard.wav" } }, bad, "is the input" },
        { "output is the sidechain", { { "--sidechain", "sc.wav" }, { "--out", "./sc.wav" } }, bad, "is the sidechain" },
        { "output is the state", { { "--out", "x/../state.quillfern" } }, bad, "is the state" },
        { "input declaring 65535 channels", { { "--in", "wide.wav" } }, bad, "has 65535 channels; at most 64 can be read" },
        { "AIFF of 0 bits per sample", { { "--in", "bits0.aiff" } }, bad, "has 0 bits per sample" },
        { "AIFF of 7 bits per sample", { { "--in", "bits7.aiff" } }, bad, "has 7 bits per sample" },
        { "input at 100 Hz", { { "--in", "100hz.wav" } }, bad, "has a sample rate of 100 Hz; 1000 to 768000 Hz can be read" },
        { "data chunk larger than the file", { { "--in", "long-data.wav" } }, ok, "" },
        { "RF64 data size larger than the file", { { "--in", "long-rf64.wav" } }, ok, "" },
        { "input is a FIFO", { { "--in", "pipe.wav" } }, bad, "cannot read the input '" },
        { "sidechain is a FIFO", { { "--sidechain", "pipe.wav" } }, bad, "cannot read the sidechain '" },
        { "state is a FIFO", { { "--state", "pipe.wav" } }, bad, "cannot read the state '" },
        { "state is /dev/zero", { { "--state", "/dev/zero" } }, bad, "cannot read the state '/dev/zero': it is not a regular file" },
        { "plugin that crashes while it opens", { { "--state", "crash.quillfern" } }, failed, crashLane.toRawUTF8() },
        { "plugin that hangs while it opens", { { "--state", "hang.quillfern" }, { "--load-timeout", "4" } }, failed, hangLane.toRawUTF8() },
        { "plugin that crashes while it opens, in a lane not in use", { { "--state", "crash-unused.quillfern" } }, ok, "" },
        { "plugin that crashes taking its state", { { "--state", "state-crash.quillfern" } }, failed, stateCrashLane.toRawUTF8() },
        { "plugin that hangs taking its state", { { "--state", "state-hang.quillfern" }, { "--load-timeout", "4" } }, failed, stateHangLane.toRawUTF8() },
        { "Ctrl-C while a plugin hangs opening", { { "--state", "hang.quillfern" } }, -1, "", SIGINT },
        { "Ctrl-C while a plugin hangs taking its state", { { "--state", "state-hang.quillfern" } }, -1, "", SIGINT },
        { "SIGTERM while a plugin hangs taking its state", { { "--state", "state-hang.quillfern" } }, -1, "", SIGTERM },
    };

    const juce::String previous = "the output of an earlier render";

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A new folder for each row, so a file damaged in one cannot mislead the next.
        Folder folder;
        populate (folder);
        folder["out.wav"].replaceWithText (previous);
        // Taken after the earlier output is written, so that file is held to the same standard as
        // the inputs.
        auto before = fingerprints (folder);
        const auto names = folder.names();

        std::map<juce::String, juce::String> options { { "--state", "state.quillfern" }, { "--in", "in.wav" }, { "--out", "out.wav" } };
        for (const auto& [option, value] : row.changes)
            options[option] = value;

        // Paths go to the program as written here, "." and ".." included.
        juce::StringArray args;
        // Joined as text, because getChildFile() would resolve the dots. "x/../in.wav" becomes a
        // path through the folder "x", which populate() creates so that the path can be followed.
        // The timeout and absolute paths such as /dev/zero pass unchanged.
        for (const auto& [option, value] : options)
            args.addArray ({ option, option.startsWith ("--load") || value.startsWith ("/") ? value : path (folder.dir) + "/" + value });

        const auto started = juce::Time::getMillisecondCounterHiRes();
        double signalledAt = 0.0;
        const auto run = qftest::runProgram (
            tool, args, [&] (pid_t child)
            {
                if (row.sendSignal == 0)
                    return;
                // Gives the tool time to get to the plugin that hangs. These rows set no timeout
                // of their own, so the signal is what should end them.
                juce::Thread::sleep (1500);
                signalledAt = juce::Time::getMillisecondCounterHiRes();
                kill (child, row.sendSignal); },
            -1, 30000);
        const auto ended = juce::Time::getMillisecondCounterHiRes();

        if (row.exitCode >= 0)
        {
            EXPECT_EQ (run.exitCode, row.exitCode) << "signal " << run.signal << ": " << run.err;
        }
        else
        {
            // As in the test of the stop signals, the process must be ended by the signal and not
            // exit with a code.
            EXPECT_EQ (run.signal, row.sendSignal) << "exit code " << run.exitCode << ": " << run.err;
            EXPECT_LT (ended - signalledAt, 3000.0) << "ends promptly after the signal";
        }

        if (juce::String (row.says).isEmpty())
        {
            EXPECT_EQ (run.err, "");
        }
        else
        {
            EXPECT_TRUE (run.err.startsWith ("quillfern-render: ")) << run.err;
            EXPECT_TRUE (run.err.contains (row.says)) << run.err;
            EXPECT_EQ (run.err.indexOfChar ('\n'), run.err.length() - 1) << "one line: " << run.err;

            // A plugin's failure names its lane and no other.
            if (juce::String (row.says).startsWith ("lane "))
            {
                // The whole line is compared here and not just a part, so a second lane or any
                // added text fails.
                EXPECT_EQ (run.err, "quillfern-render: " + juce::String (row.says) + "\n");
            }
        }

        // A bound for every row, including those that first wait out a 4 s timeout.
        EXPECT_LT (ended - started, 20000.0);
        EXPECT_EQ (run.out, "");
        EXPECT_EQ (folder.names(), names) << "no file left behind";

        auto after = fingerprints (folder);

        if (row.exitCode == ok)
        {
            // A file holding less than it claims renders what it holds; a plugin that fails in
            // a lane not in use is left out.
            const auto written = readWav (folder["out.wav"]);
            EXPECT_EQ (written.audio.getNumChannels(), 2);
            // 4800 samples, the number really in the file, and not the count its header claims.
            EXPECT_EQ (written.audio.getNumSamples(), length);
            // A successful render replaces the output, so that one file is left out of the
            // comparison; all the others must still match.
            before.erase ("out.wav");
            after.erase ("out.wav");
        }

        // Asking `after` for a name it lacks gives an empty string, which no fingerprint equals,
        // so a deleted file fails here. A file added at the top level is caught by the listing
        // above.
        for (const auto& [name, print] : before)
            EXPECT_EQ (after[name], print) << name << " is unchanged";
    }
}
