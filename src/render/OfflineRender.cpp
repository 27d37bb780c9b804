#include "render/OfflineRender.h"

#include "engine/PluginProcessor.h"
#include "hosting/PluginScanner.h"
#include "render/InputFiles.h"
#include "render/RenderGuard.h"
#include "render/StateFile.h"
#include "render/ThreadClock.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>
#include <vector>

namespace
{
// Far beyond any saved state, hosted plugins' own states included; a larger file (an audio file
// given by mistake, say) is not read into memory.
constexpr juce::int64 maxStateBytes = 1 << 30;

juce::String quoted (const juce::File& file) { return "'" + file.getFullPathName() + "'"; }

qf::OfflineRender::Outcome badInput (const juce::String& message) { return { qf::renderExit::badInput, message, false }; }
qf::OfflineRender::Outcome failed (const juce::String& message) { return { qf::renderExit::failed, message, false }; }

juce::String hertz (double rate) { return (rate == std::floor (rate) ? juce::String ((juce::int64) rate) : juce::String (rate, 2)) + " Hz"; }

// How a lane and its plugin are named in messages: "lane 3 (ZamComp, /usr/lib/vst3/ZamComp.vst3)".
juce::String laneAndPlugin (int lane, const juce::PluginDescription& plugin)
{
    return "lane " + juce::String (lane + 1) + " (" + plugin.name + (plugin.fileOrIdentifier.isNotEmpty() ? ", " + plugin.fileOrIdentifier : juce::String()) + ")";
}

juce::String oneLine (const juce::String& text)
{
    return text.replaceCharacters ("\r\n\t", "   ").trim();
}

// Deletes the temporary output unless the render hands it over.
struct TemporaryOutput
{
    explicit TemporaryOutput (juce::File f) : file (std::move (f)) {}
    ~TemporaryOutput()
    {
        if (! kept)
            file.deleteFile();
    }

    juce::File file;
    bool kept = false;
};
} // namespace

namespace qf
{
OfflineRender::OfflineRender (RenderOptions optionsToUse, RenderGuard& guardToUse)
    : options (std::move (optionsToUse)), guard (guardToUse), stop (guardToUse.stopRequested())
{
    formats.registerBasicFormats();
}

OfflineRender::~OfflineRender()
{
    if (processor != nullptr)
        processor->setPlayHead (nullptr);
}

juce::File OfflineRender::temporaryFileFor (const juce::File& output)
{
    return output.getSiblingFile ("." + output.getFileName() + "." + juce::String ((int) getpid()) + ".part");
}

OfflineRender::Outcome OfflineRender::run (const Progress& progress)
{
    for (auto step : { &OfflineRender::openInputs, &OfflineRender::checkOutput, &OfflineRender::restoreState, &OfflineRender::examinePlugins, &OfflineRender::waitForPlugins })
        if (auto outcome = (this->*step)(); outcome.exitCode != renderExit::done)
            return outcome;

    prepareForRender();
    return render (progress);
}

OfflineRender::Outcome OfflineRender::openInputs()
{
    auto open = [this] (const juce::File& file, const juce::String& role, std::unique_ptr<juce::AudioFormatReader>& reader) -> juce::String
    {
        if (auto problem = readProblem (file); problem.isNotEmpty())
            return "cannot read the " + role + " " + quoted (file) + ": " + problem;

        // The header is checked before the framework's reader trusts it.
        const auto header = readAudioHeader (file);

        if (auto problem = header.problem(); problem.isNotEmpty())
            return "the " + role + " " + quoted (file) + " " + problem;

        reader.reset (formats.createReaderFor (file));

        if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels == 0 || ! header.recognised)
        {
            reader.reset();
            juce::StringArray names;

            for (auto* format : formats)
                names.add (format->getFormatName().upToFirstOccurrenceOf (" ", false, false));

            return "cannot read the " + role + " " + quoted (file) + ": not a " + names.joinIntoString (" or ") + " file";
        }

        // A header may declare far more samples than the file holds (a recording cut short, a
        // damaged or hostile file): only what is really there is read.
        reader->lengthInSamples = juce::jlimit ((juce::int64) 0, header.framesIn (file.getSize()), reader->lengthInSamples);
        return {};
    };

    if (auto error = open (options.input, "input", input); error.isNotEmpty())
        return badInput (error);

    if (options.sidechain != juce::File())
    {
        if (auto error = open (options.sidechain, "sidechain", sidechain); error.isNotEmpty())
            return badInput (error);

        if (sidechain->sampleRate != input->sampleRate)
            return badInput ("the sidechain " + quoted (options.sidechain) + " is at " + hertz (sidechain->sampleRate) + " and the input at " + hertz (input->sampleRate) + ": they must match");

        if (sidechain->lengthInSamples != input->lengthInSamples)
            return badInput ("the sidechain " + quoted (options.sidechain) + " is " + juce::String (sidechain->lengthInSamples) + " samples long and the input " + juce::String (input->lengthInSamples) + ": they must match");
    }

    return {};
}

OfflineRender::Outcome OfflineRender::checkOutput()
{
    const auto& out = options.output;
    const auto folder = out.getParentDirectory();

    if (out.isDirectory())
        return badInput ("cannot write " + quoted (out) + ": it is a folder");

    if (! folder.isDirectory())
        return badInput ("cannot write " + quoted (out) + ": its folder does not exist");

    if (access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        return badInput ("cannot write " + quoted (out) + ": permission denied");

    // The output replaces whatever its name leads to, and its temporary file is cleared first:
    // neither may be a file the render reads, by whatever name or link it is given.
    const std::pair<const juce::File*, const char*> read[] = { { &options.input, "input" }, { &options.sidechain, "sidechain" }, { &options.state, "state" } };

    for (const auto& written : { out, temporaryFileFor (out) })
    {
        const auto writtenIdentity = identityOf (written);

        for (const auto& [file, role] : read)
            if (*file != juce::File() && writtenIdentity.isSameFileAs (identityOf (*file)))
                return badInput ("cannot write " + quoted (out) + ": it is the " + role + " " + quoted (*file));
    }

    return {};
}

OfflineRender::Outcome OfflineRender::restoreState()
{
    if (auto problem = readProblem (options.state); problem.isNotEmpty())
        return badInput ("cannot read the state " + quoted (options.state) + ": " + problem);

    const auto notAState = badInput (quoted (options.state) + " is not a Quillfern preset or saved state");

    if (options.state.getSize() > maxStateBytes)
        return notAState;

    juce::MemoryBlock data;

    if (! options.state.loadFileAsData (data))
        return badInput ("cannot read the state " + quoted (options.state));

    // Plugins load at the rate and block size the processor is prepared with, so it is
    // prepared before the state brings them in.
    const auto rate = input->sampleRate;
    processor = std::make_unique<QuillfernProcessor>();
    processor->showWarning = [this] (const juce::String& message)
    { loadWarnings.add (message); };
    processor->setRateAndBufferSizeDetails (rate, options.blockSize);
    processor->prepareToPlay (rate, options.blockSize);

    for (const auto& candidate : stateCandidates (data))
        if (processor->restoreState (candidate.getData(), (int) candidate.getSize()))
            return {};

    return notAState;
}

// Every lane's plugin is examined in the scanner process before this process loads it, so one
// that crashes or hangs while it opens takes only the scanner with it. A lane past the ones in
// use never plays: a plugin there that fails is left out instead of failing the render.
OfflineRender::Outcome OfflineRender::examinePlugins()
{
    PluginScanner scanner;
    scanner.timeoutMs = options.loadTimeoutSeconds * 1000;

    if (! scanner.isAvailable())
        return {};

    const int lanesInUse = juce::jlimit (1, maxLanes, processor->numLanes.load());
    std::map<juce::String, PluginScanner::Outcome> examined; // by file: a plugin in many lanes is examined once

    for (int lane = 0; lane < maxLanes; ++lane)
    {
        const auto description = processor->lanes[(size_t) lane].description;

        if (description.name.isEmpty() || description.fileOrIdentifier.isEmpty())
            continue;

        const auto key = description.pluginFormatName + ":" + description.fileOrIdentifier;

        if (examined.count (key) == 0)
            examined[key] = scanner.examine (description.pluginFormatName, description.fileOrIdentifier, [this]
                                             { return stop.load(); })
                                .outcome;

        const auto outcome = examined[key];

        if (outcome == PluginScanner::Outcome::stopped)
            return stoppedOutcome();

        if (outcome != PluginScanner::Outcome::crashed && outcome != PluginScanner::Outcome::timedOut)
            continue;

        if (lane >= lanesInUse)
        {
            processor->unloadPlugin (lane); // its load, still queued, now does nothing
            continue;
        }

        return failed (laneAndPlugin (lane, description) + (outcome == PluginScanner::Outcome::crashed ? " crashed when it was opened to be examined" : " did not open within " + juce::String (options.loadTimeoutSeconds) + " s when it was examined"));
    }

    return {};
}

OfflineRender::Outcome OfflineRender::waitForPlugins()
{
    // Every lane the state gave a plugin keeps its description until the plugin is installed,
    // or for good when it fails, which each failure also reports through showWarning.
    juce::Array<int> expected;

    for (int l = 0; l < maxLanes; ++l)
        if (processor->lanes[(size_t) l].description.name.isNotEmpty())
            expected.add (l);

    auto loaded = [this] (int lane)
    { return processor->lanes[(size_t) lane].plugin != nullptr; };

    // A failure is reported with the plugin's name first.
    auto hasFailed = [this] (int lane)
    {
        for (const auto& warning : loadWarnings)
            if (warning.startsWith (processor->lanes[(size_t) lane].description.name))
                return true;

        return false;
    };

    const auto timeout = (juce::uint32) options.loadTimeoutSeconds * 1000u;
    const auto deadline = juce::Time::getMillisecondCounter() + timeout;
    const auto tooLong = "did not finish loading within " + juce::String (options.loadTimeoutSeconds) + " s";
    juce::Array<int> armedFor { -1 };

    for (;;)
    {
        int done = loadWarnings.size();
        juce::Array<int> pending; // in the order the lanes load, one after another

        for (auto lane : expected)
        {
            if (loaded (lane))
                ++done;
            else if (! hasFailed (lane))
                pending.add (lane);
        }

        if (done >= expected.size())
            break;

        if (stop.load())
        {
            guard.disarm();
            return stoppedOutcome();
        }

        if ((juce::int32) (juce::Time::getMillisecondCounter() - deadline) > 0)
        {
            guard.disarm();
            const auto late = pending.isEmpty() ? expected.getFirst() : pending.getFirst();
            return failed (laneAndPlugin (late, processor->lanes[(size_t) late].description) + " " + tooLong);
        }

        // A plugin that crashes while it loads ends the process, and one that never returns
        // holds this thread: the guard then says which lane was loading and exits.
        if (pending != armedFor)
        {
            std::vector<RenderGuard::Suspect> suspects;

            for (auto lane : pending)
                suspects.push_back ({ laneAndPlugin (lane, processor->lanes[(size_t) lane].description), &processor->lanes[(size_t) lane].pluginPtr });

            guard.arm (suspects, "crashed while loading", tooLong, deadline + (juce::uint32) RenderGuard::stopGraceMs);
            armedFor = pending;
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    guard.disarm();

    // A lane past the ones in use never plays, so its plugin does not hold the render up.
    juce::StringArray failures;
    const int lanesInUse = juce::jlimit (1, maxLanes, processor->numLanes.load());

    for (auto lane : expected)
    {
        if (loaded (lane) || lane >= lanesInUse)
            continue;

        const auto& description = processor->lanes[(size_t) lane].description;
        juce::String detail;

        for (const auto& warning : loadWarnings)
            if (warning.startsWith (description.name))
                detail = oneLine (warning.fromFirstOccurrenceOf ("\n\n", false, false));

        failures.add (laneAndPlugin (lane, description) + " failed to load" + (detail.isNotEmpty() ? ": " + detail : juce::String()));
    }

    if (! failures.isEmpty())
        return failed (failures.joinIntoString ("; "));

    return {};
}

void OfflineRender::prepareForRender()
{
    const auto rate = input->sampleRate;
    transport = std::make_unique<RenderTransport> (rate, options.tempo);
    processor->setPlayHead (transport.get());

    // Plugins render as in a host's offline bounce. Preparing everything again applies any
    // latency a plugin changed while its state was restored, and starts every plugin afresh.
    processor->setNonRealtime (true);

    for (auto& lane : processor->lanes)
        if (lane.plugin != nullptr)
            lane.plugin->setNonRealtime (true);

    processor->releaseResources();
    processor->prepareToPlay (rate, options.blockSize);
    fromInput.setSize ((int) input->numChannels, options.blockSize);

    if (sidechain != nullptr)
        fromSidechain.setSize ((int) sidechain->numChannels, options.blockSize);

    // Plugins report latency changes through the message loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    processor->updateLatencies();
}

OfflineRender::Outcome OfflineRender::stoppedOutcome() const { return { renderExit::failed, "stopped", true }; }

OfflineRender::Outcome OfflineRender::render (const Progress& progress)
{
    const auto rate = input->sampleRate;
    const int block = options.blockSize;
    const int inputChannels = (int) input->numChannels;
    const auto latency = (juce::int64) processor->getLatencySamples();
    const auto outputLength = input->lengthInSamples + (juce::int64) std::llround (options.tailSeconds * rate);

    // Output sample n is the processor's sample n + latency: the render runs that much longer
    // and drops the processor's first `latency` samples.
    const auto total = outputLength + latency;

    TemporaryOutput temporary (temporaryFileFor (options.output));
    temporary.file.deleteFile();

    // A plugin that crashes while it plays takes the partial file with it.
    guard.setTemporaryFile (temporary.file);
    guard.arm ({}, "a plugin crashed during the render", {}, 0);

    struct Disarm
    {
        RenderGuard& guard;
        ~Disarm() { guard.disarm(); }
    } disarmOnReturn { guard };
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.file);

    if (! stream->openedOk())
        return failed ("cannot write " + quoted (options.output) + ": " + stream->getStatus().getErrorMessage());

    juce::WavAudioFormat wav;
    auto layout = input->getChannelLayout();

    if (layout.size() != inputChannels || ! wav.isChannelLayoutSupported (layout))
        layout = juce::AudioChannelSet::discreteChannels (inputChannels);

    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, layout, 32, {}, 0));

    if (writer == nullptr)
        return failed ("cannot write " + quoted (options.output) + ": no WAV writer for " + juce::String (inputChannels) + " channels");

    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> passedThrough (inputChannels, block), host (4, block), out (inputChannels, block);
    juce::MidiBuffer midi;

    if (progress)
        progress (0, total, rate);

    for (juce::int64 position = 0; position < total;)
    {
        if (stop.load())
            return stoppedOutcome();

        const int n = (int) juce::jmin ((juce::int64) block, total - position);
        readHostBlock (host, position, n);
        transport->samples = position;
        midi.clear();
        processor->processBlock (host, midi);

        // The part of this block at or past the latency becomes output from `first` on.
        const int skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, latency - position);
        const int count = n - skip;

        if (count > 0)
        {
            const auto first = position + skip - latency;

            for (int ch = 0; ch < juce::jmin (2, inputChannels); ++ch)
                out.copyFrom (ch, 0, host, ch, skip, count);

            // Channels past the pair are copied through from the input at the output's position.
            if (inputChannels > 2)
            {
                input->read (&passedThrough, 0, count, first, true, true);

                for (int ch = 2; ch < inputChannels; ++ch)
                    out.copyFrom (ch, 0, passedThrough, ch, 0, count);
            }

            if (! writer->writeFromAudioSampleBuffer (out, 0, count))
                return failed ("cannot write " + quoted (options.output) + ": the disk may be full");
        }

        position += n;

        if (progress)
            progress (position, total, rate);
    }

    if (! writer->flush())
        return failed ("cannot write " + quoted (options.output) + ": the disk may be full");

    writer.reset();

    if (stop.load())
        return stoppedOutcome();

    // rename() replaces the old output in one step: there is never a moment without a whole file.
    if (std::rename (temporary.file.getFullPathName().toRawUTF8(), options.output.getFullPathName().toRawUTF8()) != 0)
        return failed ("cannot write " + quoted (options.output) + ": " + juce::String (std::strerror (errno)));

    temporary.kept = true;

    if (options.timeDirect)
        timeAgainstDirectChain (total);

    return {};
}

// One block of the input into a buffer's first two channels (a mono input on both), the rest
// cleared. Past its end the reader gives silence, which plays out the latency and the tail.
void OfflineRender::readInput (juce::AudioBuffer<float>& into, juce::int64 position, int n)
{
    const int channels = (int) input->numChannels;
    input->read (&fromInput, 0, n, position, true, true);
    into.clear();
    into.copyFrom (0, 0, fromInput, 0, 0, n);
    into.copyFrom (1, 0, fromInput, juce::jmin (1, channels - 1), 0, n);
}

// The host's buffer for one block: the input, then the sidechain (a mono one on both channels).
void OfflineRender::readHostBlock (juce::AudioBuffer<float>& host, juce::int64 position, int n)
{
    readInput (host, position, n);

    if (sidechain == nullptr)
        return;

    const int channels = (int) sidechain->numChannels;
    sidechain->read (&fromSidechain, 0, n, position, true, true);
    host.copyFrom (2, 0, fromSidechain, 0, 0, n);
    host.copyFrom (3, 0, fromSidechain, juce::jmin (1, channels - 1), 0, n);
}

// Plays the input again, once through Quillfern and once through the lanes' plugin instances
// chained directly (in the lanes' order, each called straight on one buffer, as a chain of
// plugins without Quillfern around them would be), and adds up the CPU time each side's calls
// took. The two take turns every few hundred milliseconds of audio, the first turn going to
// each in alternation, so a machine that changes speed while this runs slows both alike. The
// render is written by then: what the plugins' states go through here changes nothing in it.
void OfflineRender::timeAgainstDirectChain (juce::int64 total)
{
    std::vector<juce::AudioPluginInstance*> chain;
    int widest = 2;

    for (int lane = 0; lane < juce::jlimit (1, qf::maxLanes, processor->numLanes.load()); ++lane)
    {
        auto* plugin = processor->lanes[(size_t) lane].plugin.get();

        if (plugin == nullptr || ! processor->laneFlag (lane, qf::pOn) || qf::channelsOf (*plugin) >= qf::maxPluginChannels)
            continue;

        chain.push_back (plugin);
        widest = juce::jmax (widest, qf::channelsOf (*plugin));
    }

    const int block = options.blockSize;
    const juce::int64 turn = juce::jmax ((juce::int64) block, (juce::int64) (input->sampleRate * 0.25) / block * block);
    juce::AudioBuffer<float> host (4, block), direct (widest, block);
    juce::MidiBuffer midi;
    processingSeconds = directSeconds = 0.0;

    // One turn over [from, to): through Quillfern, or through the chain, with its own play head.
    auto playTurn = [&] (bool throughQuillfern, juce::int64 from, juce::int64 to)
    {
        if (! throughQuillfern)
            for (auto* plugin : chain)
                plugin->setPlayHead (transport.get());

        for (auto position = from; position < to; position += block)
        {
            const int n = (int) juce::jmin ((juce::int64) block, to - position);

            if (throughQuillfern)
                readHostBlock (host, position, n);
            else
                readInput (direct, position, n);

            transport->samples = position;
            const auto started = qf::threadCpuSeconds();

            if (throughQuillfern)
            {
                midi.clear();
                processor->processBlock (host, midi);
            }
            else
            {
                for (auto* plugin : chain)
                {
                    juce::AudioBuffer<float> view (direct.getArrayOfWritePointers(), qf::channelsOf (*plugin), n);
                    midi.clear();
                    plugin->processBlock (view, midi);
                }
            }

            (throughQuillfern ? processingSeconds : directSeconds) += qf::threadCpuSeconds() - started;
        }
    };

    bool quillfernFirst = true;

    for (juce::int64 from = 0; from < total && ! stop.load(); from += turn, quillfernFirst = ! quillfernFirst)
    {
        const auto to = juce::jmin (total, from + turn);
        playTurn (quillfernFirst, from, to);
        playTurn (! quillfernFirst, from, to);
    }
}
} // namespace qf
