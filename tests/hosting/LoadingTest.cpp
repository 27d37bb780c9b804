#include "TestKit.h"

#include <optional>
#include <thread>
#include <vector>

// Loading plugins into lanes: requests complete later on the message thread, and only the
// newest request for a lane may install its plugin.

namespace
{
using Processor = QuillfernProcessor;

// These three plugins must be installed at these paths for the tests that load them.
const juce::String zamComp = "/usr/lib/vst3/ZamComp.vst3";
const juce::String zaMaximX2 = "/usr/lib/vst3/ZaMaximX2.vst3";
const juce::String zamEq2 = "/usr/lib/vst3/ZamEQ2.vst3";
// Starts with a space because the tests put the plugin's name directly before it.
const juce::String cannotOpen = " couldn't be opened. Check that it is installed and that it opens in your DAW.";

juce::PluginDescription describe (const juce::String& path) { return qftest::describeBundle (path); }

// Runs the message loop in 5 ms slices until done() holds. The condition is tested before the
// deadline, so one that already holds returns true without running a message, and one met during
// the last slice still counts.
template <typename Done>
bool pumpUntil (Done&& done, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        qftest::runMessageLoop (5);
    }

    return true;
}

// Returns once everything posted to the message queue before the call has been handled. A
// requested plugin is created by one such message, so its completion has run by then.
bool drainMessages()
{
    // Shared with the message, which may still be queued when the wait below times out and must
    // not write to a local that is gone by then.
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([done]
                                     { done->store (true); });
    return pumpUntil ([&]
                      { return done->load(); });
}

// A stand-in plugin that writes its name into a shared list when it is deleted.
struct Tracked : qftest::FakeInstance
{
    // Inputs, outputs, latency and tail can be chosen so that a test can tell from the lane or the
    // processor which instance was used.
    Tracked (const juce::String& pluginName, std::shared_ptr<juce::StringArray> deletedNames, int ins = 2, int outs = 2,
             int latency = 0, double tail = 0.0)
        : FakeInstance (pluginName, ins, outs, latency, tail), graveyard (std::move (deletedNames))
    {
    }

    ~Tracked() override { graveyard->add (name); }

    // Shared, so the list can still be written to whichever of the processor and the test lets go
    // of it first.
    std::shared_ptr<juce::StringArray> graveyard;
};

struct TrackedWindow : juce::DocumentWindow
{
    explicit TrackedWindow (bool& deletedFlag)
        : DocumentWindow ("old", juce::Colours::black, 0, false), deleted (deletedFlag)
    {
    }

    ~TrackedWindow() override { deleted = true; }

    // Held by reference: the flag must live until the window has been deleted.
    bool& deleted;
};

// Change messages are delivered through the message loop and several may arrive as one, so tests
// drain the queue before reading `count` and do not expect an exact number of new ones.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// A prepared processor whose warnings are recorded instead of shown.
struct Host
{
    explicit Host (int blockSize = 512) : p (48000.0, blockSize)
    {
        // The callback captures this Host, so a Host must stay where it was built.
        p->showWarning = [this] (const juce::String& message)
        { warnings.add (message); };
    }

    Processor* operator->() { return p.processor.get(); }
    qf::Lane& lane (int index) { return p->lanes[(size_t) index]; }

    // Requests a load and waits for the lane to hold a plugin other than the one it had.
    juce::AudioPluginInstance* load (int laneIndex, const juce::PluginDescription& d, const juce::MemoryBlock& state = {},
                                     const juce::String& map = {}, bool restoring = false)
    {
        // Null when the load did not succeed in time, so callers assert on the result before using
        // it.
        return qftest::loadAndWait (*p, laneIndex, d, state, map, restoring) ? lane (laneIndex).plugin.get() : nullptr;
    }

    Processor::LoadRequest request (int laneIndex, const juce::String& name, bool restoring = false)
    {
        // Raising the lane's generation makes every request made before this one stale. Two calls
        // in a row yield n and n + 1, and from then on only the second may install its plugin.
        return { laneIndex, {}, {}, ++lane (laneIndex).loadGeneration, restoring, name, {} };
    }

    qftest::PreparedProcessor p;
    juce::StringArray warnings;
};

} // namespace

//==============================================================================
TEST (Loading, LaterRequestWinsWhicheverCompletionArrivesFirst)
{
    // Both orders are tried because completions need not arrive in the order of their requests.
    for (const bool laterArrivesFirst : { false, true })
    {
        SCOPED_TRACE (laterArrivesFirst ? "later completion first" : "earlier completion first");
        Host h;
        auto graveyard = std::make_shared<juce::StringArray>();

        // Both requests exist before either is delivered, so this one is already out of date when
        // it completes, even when it completes first.
        const auto earlier = h.request (0, "Earlier");
        const auto later = h.request (0, "Later");

        auto deliver = [&] (const Processor::LoadRequest& r)
        { h->completeLoad (r, std::make_unique<Tracked> (r.pluginName, graveyard), {}); };

        if (laterArrivesFirst)
        {
            deliver (later);
            deliver (earlier);
        }
        else
        {
            deliver (earlier);
            deliver (later);
        }

        ASSERT_NE (h.lane (0).plugin, nullptr);
        EXPECT_EQ (h.lane (0).plugin->getName(), "Later");
        // `pluginPtr` is a second, atomic view of the lane's plugin and has to change together
        // with the owning pointer.
        EXPECT_EQ (h.lane (0).pluginPtr.load(), h.lane (0).plugin.get());
        // Comparing the whole list also shows that the winning instance was not deleted.
        EXPECT_EQ (*graveyard, juce::StringArray (juce::String ("Earlier")));
        EXPECT_TRUE (h.warnings.isEmpty());
    }
}

TEST (Loading, TwoRealLoadsInARowLeaveTheSecondPlugin)
{
    struct Row
    {
        juce::String first, second, expected;
    };

    // Each plugin takes a turn as the second one, so the result cannot come from one of them
    // merely loading faster.
    for (const auto& row : { Row { zamComp, zaMaximX2, "ZaMaximX2" }, Row { zaMaximX2, zamComp, "ZamComp" } })
    {
        SCOPED_TRACE (row.expected);
        Host h;
        h->loadPlugin (0, describe (row.first), {}, {}, false);
        h->loadPlugin (0, describe (row.second), {}, {}, false);

        ASSERT_TRUE (pumpUntil ([&]
                                { return h.lane (0).plugin != nullptr; }));
        // A plugin in the lane does not mean that both requests are finished; draining lets the
        // other completion arrive and do its worst before the checks.
        ASSERT_TRUE (drainMessages());

        EXPECT_EQ (h.lane (0).plugin->getName(), row.expected);
        EXPECT_EQ (h->laneName (0), row.expected);
        EXPECT_TRUE (h.warnings.isEmpty());
    }
}

TEST (Loading, UnloadDuringALoadLeavesTheLaneEmpty)
{
    for (const bool hadPlugin : { false, true })
    {
        SCOPED_TRACE (hadPlugin ? "lane had a plugin" : "lane was empty");
        Host h;
        auto graveyard = std::make_shared<juce::StringArray>();

        // The unload has to delete this plugin itself, besides cancelling the load that is under
        // way.
        if (hadPlugin)
            qftest::installPlugin (*h.p, 0, std::make_unique<Tracked> ("Before", graveyard));

        h->loadPlugin (0, describe (zamComp), {}, {}, false);
        // No message has run since the request, so the load is certainly still outstanding here.
        h->unloadPlugin (0);
        // Gives the cancelled load time to complete; without this the lane would be empty simply
        // because nothing had arrived yet.
        ASSERT_TRUE (drainMessages());

        EXPECT_EQ (h.lane (0).plugin, nullptr);
        EXPECT_EQ (h.lane (0).pluginPtr.load(), nullptr);
        EXPECT_EQ (h->laneName (0), "+ Load Plugin...");
        EXPECT_EQ (graveyard->size(), hadPlugin ? 1 : 0);
        EXPECT_TRUE (h.warnings.isEmpty());
    }
}

TEST (Loading, UnloadEmptiesTheLane)
{
    Host h;
    // The map gives the knobs links of their own, which the unload must then remove.
    ASSERT_NE (h.load (0, describe (zamEq2), {}, "4,5"), nullptr);

    auto& lane = h.lane (0);
    bool windowDeleted = false;
    // The fields from here on are filled by hand so that each one has something to clear; an
    // untouched lane would pass the checks below without any clearing.
    lane.window = std::make_unique<TrackedWindow> (windowDeleted);
    lane.description.name = "Kept";
    lane.missingState.append ("x", 1);
    lane.missingMap = "1,2";
    lane.pendingXml = std::make_unique<juce::XmlElement> ("PENDING");
    const auto generation = lane.loadGeneration.load();

    h->unloadPlugin (0);

    EXPECT_EQ (lane.plugin, nullptr);
    EXPECT_EQ (lane.pluginPtr.load(), nullptr);
    EXPECT_TRUE (windowDeleted);
    // A higher generation is what turns a load still under way into a stale one.
    EXPECT_GT (lane.loadGeneration.load(), generation);
    EXPECT_EQ (lane.pendingXml, nullptr);
    EXPECT_TRUE (lane.description.name.isEmpty());
    EXPECT_EQ (lane.missingState.getSize(), 0u);
    EXPECT_TRUE (lane.missingMap.isEmpty());
    EXPECT_EQ (h->laneName (0), "+ Load Plugin...");

    for (int k = 0; k < qf::knobsPerLane; ++k)
    {
        // The link is kept twice, once plain and once atomic, and -1 means unlinked in both.
        EXPECT_EQ (lane.knobParam[(size_t) k], -1) << "knob " << k;
        EXPECT_EQ (lane.knobParamShared[(size_t) k].load(), -1) << "knob " << k;
    }
}

//==============================================================================
TEST (Loading, FailedLoadWarnsAndKeepsThePreviousPlugin)
{
    const auto temp = juce::File::createTempFile ("qf-loading");
    ASSERT_TRUE (temp.createDirectory());
    const auto missing = temp.getChildFile ("Gone.vst3");
    const auto broken = temp.getChildFile ("Broken.vst3"); // a bundle folder with no module inside
    ASSERT_TRUE (broken.createDirectory());

    // Starts from a real plugin's complete description and changes just the name and the file, so
    // the load goes straight to the framework and fails there.
    auto fullDescription = [] (const juce::File& file)
    {
        auto d = describe (zamComp);
        d.name = "Ghost";
        d.fileOrIdentifier = file.getFullPathName();
        return d;
    };

    // Holds only name, format and path, as a quick listing does. The load has to complete it from
    // the file first, and here that is the step that fails.
    auto quickDescription = [] (const juce::File& file)
    {
        juce::PluginDescription d;
        d.name = "Ghost";
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = file.getFullPathName();
        return d;
    };

    struct Row
    {
        const char* name;
        juce::PluginDescription description;
        juce::String expected;
    };

    // A full description brings the framework's own reason after a blank line. A quick-listed one
    // never gets as far as the framework's loader, so its message ends without a reason.
    const Row rows[] = {
        { "missing file", fullDescription (missing), "Ghost" + cannotOpen + "\n\nNo compatible plug-in format exists for this plug-in" },
        { "not a plugin", fullDescription (broken), "Ghost" + cannotOpen + "\n\nUnable to load VST-3 plug-in file" },
        { "quick-listed, missing file", quickDescription (missing), "Ghost" + cannotOpen },
        { "quick-listed, not a plugin", quickDescription (broken), "Ghost" + cannotOpen },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Host h;
        // The map "5" links knob 0 to parameter 5, where the default would be 3, so links that
        // were reset to their defaults would be noticed.
        auto* before = h.load (0, describe (zamEq2), {}, "5");
        ASSERT_NE (before, nullptr);
        const auto links = h.lane (0).knobParam;

        h->loadPlugin (0, row.description, {}, {}, false);
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! h.warnings.isEmpty(); }));
        // Lets anything that follows the warning happen too, so that a late change to the lane or
        // a second warning would show.
        ASSERT_TRUE (drainMessages());

        // Compares the whole list: exactly one warning, with exactly this text.
        EXPECT_EQ (h.warnings, juce::StringArray (row.expected));
        // The same address as before, so the old plugin was kept and not loaded again.
        EXPECT_EQ (h.lane (0).plugin.get(), before);
        EXPECT_EQ (h.lane (0).pluginPtr.load(), before);
        EXPECT_EQ (h.lane (0).knobParam, links);
        EXPECT_EQ (h->laneName (0), "ZamEQ2");
    }

    temp.deleteRecursively();
}

// A plugin that crashed or hung when it was checked is passed over by every load and scan until
// "Rescan plugins..." is chosen: its message says so, and what it did when this session saw it.
// A plugin that is not skipped is checked again each time it is chosen.
TEST (Loading, APluginSkippedAfterItsCheckFailedSaysHowToHaveItCheckedAgain)
{
    const auto temp = juce::File::createTempFile ("qf-loading");
    ASSERT_TRUE (temp.createDirectory());
    const auto broken = temp.getChildFile ("Broken.vst3"); // a bundle folder with no module inside
    ASSERT_TRUE (broken.createDirectory());

    juce::PluginDescription d;
    d.name = "Ghost";
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = broken.getFullPathName();

    using Outcome = qf::PluginScanner::Outcome;
    // The end that all three messages share; it starts with a comma because it continues their
    // sentence.
    const auto rescan = juce::String (", so Quillfern skips it. To check it again, choose Rescan plugins... in the settings menu (the gear), then load it again.");

    struct Row
    {
        const char* what;
        // Without a value the path is only on the blacklist, which says that a check failed but
        // not how.
        std::optional<Outcome> failure; // what the scanner saw in this session, if anything
        juce::String expected;
    };

    const Row rows[] = {
        { "blacklisted in an earlier session", std::nullopt, "Ghost couldn't be opened: it failed when it was checked before" + rescan },
        { "crashed", Outcome::crashed, "Ghost couldn't be opened: it crashed when it was checked" + rescan },
        { "hung", Outcome::timedOut, "Ghost couldn't be opened: it did not answer when it was checked" + rescan },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Host h;
        // The blacklist entry is what makes the load skip the plugin; the failure noted below only
        // changes the wording.
        h->knownPlugins.addToBlacklist (d.fileOrIdentifier);

        if (row.failure.has_value())
            h->pluginScanner.noteFailure (d.fileOrIdentifier, *row.failure);

        h->loadPlugin (0, d, {}, {}, false);
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! h.warnings.isEmpty(); }));
        EXPECT_EQ (h.warnings, juce::StringArray (row.expected));

        // Rescanning forgets the failure: it is checked again, and told of as any other plugin.
        h.warnings.clear();
        // Clears both records, so the next load really checks the bundle. It still holds no
        // module, and the message becomes the ordinary one.
        h->forgetScanFailures();
        h->loadPlugin (0, d, {}, {}, false);
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! h.warnings.isEmpty(); }));
        EXPECT_EQ (h.warnings, juce::StringArray ("Ghost" + cannotOpen));
    }

    temp.deleteRecursively();
}

TEST (Loading, FailedRestoreLeavesTheLaneMarkedMissing)
{
    Host h;
    auto d = describe (zamComp);
    // Made from a complete description, so the failure carries the framework's reason, as in the
    // rows for full descriptions above.
    d.name = "Ghost";
    d.fileOrIdentifier = "/nonexistent/Ghost.vst3";

    // What a restore leaves in the lane before it asks for the plugin.
    auto& lane = h.lane (6);
    // Set by hand because loadPlugin() is called directly here, without the restore that would
    // normally fill these fields.
    lane.pendingXml = std::make_unique<juce::XmlElement> ("LANE");
    lane.description = d;
    lane.missingState.append ("abc", 3);
    lane.missingMap = "3,4";

    h->loadPlugin (6, d, lane.missingState, lane.missingMap, true);
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! h.warnings.isEmpty(); }));

    EXPECT_EQ (h.warnings, juce::StringArray ("Ghost" + cannotOpen + "\n\nNo compatible plug-in format exists for this plug-in"));
    // An empty lane that still has a description name is shown as missing, so the name must
    // survive the failure.
    EXPECT_EQ (h->laneName (6), "missing: Ghost");
    EXPECT_EQ (lane.plugin, nullptr);
    // The failed restore keeps what was saved for the lane, all 3 bytes of state and the map
    // included; an ordinary unload would have dropped it.
    ASSERT_NE (lane.pendingXml, nullptr);
    EXPECT_EQ (lane.missingState.getSize(), 3u);
    EXPECT_EQ (lane.missingMap, "3,4");
}

TEST (Loading, CompletionWithoutAnInstanceWarnsWithTheError)
{
    Host h;
    auto graveyard = std::make_shared<juce::StringArray>();
    auto* before = qftest::installPlugin (*h.p, 0, std::make_unique<Tracked> ("Before", graveyard));

    // This request is the newest for the lane, so its failure is reported. A stale failure stays
    // silent, as StaleCompletionIsDeletedAndChangesNothing shows.
    h->completeLoad (h.request (0, "Ghost"), nullptr, "it fell over");

    EXPECT_EQ (h.warnings, juce::StringArray ("Ghost" + cannotOpen + "\n\nit fell over"));
    EXPECT_EQ (h.lane (0).plugin.get(), before);
    // The plugin already there is neither replaced nor deleted when there is nothing to put in its
    // place.
    EXPECT_TRUE (graveyard->isEmpty());
}

namespace
{
// A stand-in whose first preparation lets a host prepare the processor again, from another
// thread, at a longer block: the moment between a completing load preparing its plugin and
// installing it in the lane.
struct PreparedDuringTheLoad : qftest::FakeInstance
{
    PreparedDuringTheLoad (QuillfernProcessor& processorToUse, int newBlock)
        : FakeInstance ("Late"), processor (processorToUse), hostBlock (newBlock)
    {
    }

    void prepareToPlay (double rate, int block) override
    {
        // Recorded on every call, so after the load these values tell which preparation reached
        // the plugin last.
        lastBlock = block;
        lastRate = rate;

        // Only the first call starts the thread; the later preparation this provokes must not
        // start another. The join completes the host's call before this one returns, so a load
        // that held a lock needed by prepareToPlay() while preparing its plugin would wait here
        // for ever.
        if (++prepareCount == 1)
            std::thread ([this]
                         { processor.prepareToPlay (96000.0, hostBlock); })
                .join();
    }

    QuillfernProcessor& processor;
    // Block length the other thread prepares the processor with, chosen to differ from the one the
    // load began with.
    const int hostBlock;
    int lastBlock = 0;
    double lastRate = 0.0;
};
} // namespace

// The plugin a load installs plays the block length of the latest preparation, even when the
// host prepared again while the load was completing.
TEST (Loading, AHostPreparingDuringALoadReachesTheNewPlugin)
{
    Host h (256);
    auto plugin = std::make_unique<PreparedDuringTheLoad> (*h.p, 1024);
    // Kept because ownership moves into completeLoad(); the first assertion below confirms that
    // the lane holds this very instance before it is read.
    auto* raw = plugin.get();

    h->completeLoad (h.request (0, "Late"), std::move (plugin), {});

    ASSERT_EQ (h.lane (0).plugin.get(), raw);
    // The load began at 256 samples and 48000 Hz. Seeing 1024 and 96000 means the plugin was
    // prepared again after the host's change, although it was not in the lane when that change
    // came.
    EXPECT_EQ (raw->lastBlock, 1024);
    EXPECT_EQ (raw->lastRate, 96000.0);
    EXPECT_GE (h.lane (0).pluginBuffer.getNumSamples(), 1024);

    // A host block of the new length runs through the lane without reaching past its buffer.
    h->patterns[0].steps[0] = 0xffffffffu;
    // 1024 samples are four times the length the processor was first prepared with, so a lane
    // buffer still sized for 256 would be overrun.
    auto buffer = qftest::makeBuffer (1024, qftest::testSignal);
    h.p.process (buffer);
}

TEST (Loading, StaleCompletionIsDeletedAndChangesNothing)
{
    Host h;
    auto graveyard = std::make_shared<juce::StringArray>();
    ChangeCounter changes;
    h->addChangeListener (&changes);

    // Requested first and delivered last: the request on the next line raises the generation and
    // leaves this one behind.
    const auto stale = h.request (0, "Stale");
    h->completeLoad (h.request (0, "Current"), std::make_unique<Tracked> ("Current", graveyard), {});
    // Delivers the change messages of the valid load, so that the count taken next is a true
    // baseline.
    drainMessages();
    const int changesBefore = changes.count;
    // A fresh load sets linked knobs from its plugin; this value would be lost if the stale
    // completion got that far.
    h->setParam (qf::kid (0, 0), 0.25f);

    // A stale failure shows no warning either.
    h->completeLoad (stale, std::make_unique<Tracked> ("Stale", graveyard, 6, 6, 99), {});
    h->completeLoad (stale, nullptr, "late error");
    drainMessages();

    EXPECT_EQ (h.lane (0).plugin->getName(), "Current");
    EXPECT_EQ (*graveyard, juce::StringArray (juce::String ("Stale")));
    EXPECT_EQ (h.lane (0).pluginBuffer.getNumChannels(), 2);
    EXPECT_EQ (h->getLatencySamples(), 0);
    EXPECT_FLOAT_EQ (h->apvts.getParameter (qf::kid (0, 0))->getValue(), 0.25f);
    // The queue was drained again before this, so an equal count means that no change was
    // announced.
    EXPECT_EQ (changes.count, changesBefore);
    EXPECT_TRUE (h.warnings.isEmpty());
    h->removeChangeListener (&changes);
}

//==============================================================================
TEST (Loading, QuickListedDescriptionIsCompletedBeforeLoading)
{
    // The second name does not match the file: the path decides what is loaded, and the listed
    // name is not held against it.
    for (const juce::String name : { "ZamComp", "Some other name" })
    {
        SCOPED_TRACE (name);
        Host h;
        juce::PluginDescription d;
        d.name = name;
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = zamComp;

        auto* plugin = h.load (0, d);
        ASSERT_NE (plugin, nullptr);
        EXPECT_EQ (plugin->getName(), "ZamComp");
        EXPECT_TRUE (h.warnings.isEmpty());
    }
}

TEST (Loading, PendingStateIsDroppedAtOnceOnlyForAFreshLoad)
{
    for (const bool restoring : { false, true })
    {
        SCOPED_TRACE (restoring ? "restoring" : "fresh");
        Host h;
        auto& lane = h.lane (0);
        lane.pendingXml = std::make_unique<juce::XmlElement> ("PENDING");
        lane.description.name = "Old";
        lane.missingState.append ("abc", 3);
        // The lane now looks like one with a restore pending, which is what the two kinds of load
        // treat differently.
        lane.missingMap = "1,2";

        h->loadPlugin (0, describe (zamComp), {}, {}, restoring);
        // Checked before any message runs, so this shows what loadPlugin() does by itself: a fresh
        // load drops the pending state at once, a restore keeps it until its plugin is there.
        EXPECT_EQ (lane.pendingXml == nullptr, ! restoring);

        ASSERT_TRUE (pumpUntil ([&]
                                { return lane.plugin != nullptr; }));
        // Once a plugin is installed both kinds end alike, with nothing left over from the missing
        // one.
        EXPECT_EQ (lane.pendingXml, nullptr);
        EXPECT_TRUE (lane.description.name.isEmpty());
        EXPECT_EQ (lane.missingState.getSize(), 0u);
        EXPECT_TRUE (lane.missingMap.isEmpty());
        EXPECT_EQ (h->laneName (0), "ZamComp");
    }
}

//==============================================================================
TEST (Loading, KnobLinksFollowAutomatableParametersAndTheStoredMap)
{
    using Links = std::array<int, qf::knobsPerLane>;

    // The map lists one parameter index per knob. For "4,-7,99" on 15 parameters, knob 0 gets 4,
    // the negative entry becomes -1 for unlinked, 99 is limited to the last index 14, and knobs 3
    // to 7 keep their defaults 6 to 10. Entries beyond the eighth are ignored, and several knobs
    // may share a parameter.
    struct Row
    {
        juce::String path;
        int numParams;
        juce::String map;
        Links expected;
    };

    // ZamEQ2: 15 parameters; 0 ("Buffer Size") and 1 ("Sample Rate") are not automatable, and
    // 2 is its program change, which only a stored link names.
    std::vector<Row> rows {
        { zamEq2, 15, "", { 3, 4, 5, 6, 7, 8, 9, 10 } },
        { zamEq2, 15, "4,-7,99", { 4, -1, 14, 6, 7, 8, 9, 10 } },
        { zamEq2, 15, "9", { 9, 4, 5, 6, 7, 8, 9, 10 } },
        { zamEq2, 15, "0,1,3,3,3,3,3,3,5,6", { 0, 1, 3, 3, 3, 3, 3, 3 } },
        { zamEq2, 15, "-1,-1", { -1, -1, 5, 6, 7, 8, 9, 10 } },
        { zamEq2, 15, "2", { 2, 4, 5, 6, 7, 8, 9, 10 } },
    };

#ifdef QF_FIXTURE_MANY_PARAMS
    // 97 parameters of its own, all automatable, and the VST3 wrapper's Bypass after them.
    rows.push_back ({ QF_FIXTURE_MANY_PARAMS, 98, "", { 0, 1, 2, 3, 4, 5, 6, 7 } });
    // With 98 parameters the entry 99 is limited to 97, which is the wrapper's Bypass.
    rows.push_back ({ QF_FIXTURE_MANY_PARAMS, 98, "4,-7,99", { 4, -1, 97, 3, 4, 5, 6, 7 } });
#endif

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.path + ", map \"" + row.map + "\"");
        Host h;
        auto* plugin = h.load (3, describe (row.path), {}, row.map);
        ASSERT_NE (plugin, nullptr);
        // The expected links rest on this count, so a plugin build with other parameters stops
        // here instead of failing on every knob.
        ASSERT_EQ (plugin->getParameters().size(), row.numParams);

        const auto& lane = h.lane (3);
        EXPECT_EQ (lane.knobParam, row.expected);

        for (int k = 0; k < qf::knobsPerLane; ++k)
            EXPECT_EQ (lane.knobParamShared[(size_t) k].load(), row.expected[(size_t) k]) << "knob " << k;
    }
}

TEST (Loading, FreshLoadShowsThePluginValuesOnTheKnobsRestoredLoadKeepsThem)
{
    // An arbitrary knob position that must differ from the plugin's defaults; the checks at the
    // end of the loop confirm that for two of them.
    constexpr float preset = 0.123f;

    for (const bool restoring : { false, true })
    {
        SCOPED_TRACE (restoring ? "restoring" : "fresh");
        Host h;

        for (int k = 0; k < qf::knobsPerLane; ++k)
            h->apvts.getParameter (qf::kid (2, k))->setValueNotifyingHost (preset);

        // Knob 1 is unlinked, knob 2 points at a parameter that is not automatable.
        auto* plugin = h.load (2, describe (zamEq2), {}, "5,-1,0", restoring);
        ASSERT_NE (plugin, nullptr);
        // Handles whatever the load has queued, so the knobs are read in their settled state.
        drainMessages();

        const auto& lane = h.lane (2);
        // Set after a restore and clear after a fresh load, in step with which side, knob or
        // plugin, holds the values to keep.
        EXPECT_EQ (lane.suppressEcho.load(), restoring);

        for (int k = 0; k < qf::knobsPerLane; ++k)
        {
            const int link = lane.knobParam[(size_t) k];
            const float knob = h->apvts.getParameter (qf::kid (2, k))->getValue();
            // With "5,-1,0", knob 0 is compared with parameter 5, knob 1 with the preset because
            // it has no link, and knob 2 with parameter 0; knobs 3 to 7 use their default links.
            // Testing `link < 0` first also keeps -1 from being used as an index.
            const float expected = restoring || link < 0 ? preset : plugin->getParameters()[link]->getValue();
            EXPECT_NEAR (knob, expected, 1.0e-6f) << "knob " << k << " linked to " << link;
        }

        // The plugin's defaults differ from the preset on the linked knobs, so the check above
        // tells the two cases apart.
        EXPECT_GT (std::abs (plugin->getParameters()[5]->getValue() - preset), 0.01f);
        EXPECT_GT (std::abs (plugin->getParameters()[0]->getValue() - preset), 0.01f);
    }
}

//==============================================================================
TEST (Loading, PluginBufferIsSizedForTheWidestSide)
{
    struct Row
    {
        int ins, outs, channels;
    };
    // The expected width is the larger of inputs and outputs, but at least 2: 0 in and 1 out give
    // 2, 4 in and 2 out give 4, 1 in and 6 out give 6.
    const Row rows[] = { { 1, 1, 2 }, { 0, 1, 2 }, { 2, 2, 2 }, { 1, 6, 6 }, { 6, 6, 6 }, { 4, 2, 4 }, { 0, 3, 3 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.ins) + " in, " + juce::String (row.outs) + " out");
        Host h (300);
        // Deliberately the wrong size, so the load has to resize the buffer for the checks to
        // hold.
        h.lane (1).pluginBuffer.setSize (1, 16);
        auto graveyard = std::make_shared<juce::StringArray>();
        h->completeLoad (h.request (1, "P"), std::make_unique<Tracked> ("P", graveyard, row.ins, row.outs), {});

        EXPECT_EQ (h.lane (1).pluginBuffer.getNumChannels(), row.channels);
        // The length follows the block size the processor was prepared with, here 300.
        EXPECT_EQ (h.lane (1).pluginBuffer.getNumSamples(), 300);
    }
}

TEST (Loading, RealPluginsGetABufferForTheirWidestSide)
{
    struct Row
    {
        juce::String path;
        int channels;
        juce::String laneName;
    };

    std::vector<Row> rows {
        { zamComp, 2, "ZamComp" }, // mono in and out, plus a mono sidechain
        { zaMaximX2, 2, "ZaMaximX2" },
    };

#ifdef QF_FIXTURE_MONO
    rows.push_back ({ QF_FIXTURE_MONO, 2, "Fixture Mono" });
#endif
#ifdef QF_FIXTURE_SIX_OUT
    rows.push_back ({ QF_FIXTURE_SIX_OUT, 6, "Fixture Six Out" });
#endif
#ifdef QF_FIXTURE_WIDE
    // Too wide to be processed, as its lane name says, yet it is installed and its buffer still
    // gets all 34 channels.
    rows.push_back ({ QF_FIXTURE_WIDE, 34, "Fixture Wide (dry: 32+ channels unsupported)" });
#endif

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.path);
        Host h (200);
        ASSERT_NE (h.load (0, describe (row.path)), nullptr);

        EXPECT_EQ (h.lane (0).pluginBuffer.getNumChannels(), row.channels);
        EXPECT_EQ (h.lane (0).pluginBuffer.getNumSamples(), 200);
        EXPECT_EQ (h->laneName (0), row.laneName);
    }
}

TEST (Loading, SidechainBusThatStartsOffIsOnAfterTheLoad)
{
    Host h;
    auto* plugin = h.load (0, describe (zamComp));
    ASSERT_NE (plugin, nullptr);

    // The first input bus is the main one; index 1 below is the sidechain, which has to exist
    // before it is asked about.
    ASSERT_EQ (plugin->getBusCount (true), 2);
    EXPECT_TRUE (plugin->getBus (true, 1)->isEnabled());
    EXPECT_EQ (plugin->getBus (true, 1)->getCurrentLayout(), juce::AudioChannelSet::mono());
    // One main channel and one sidechain channel; with the sidechain off this would be 1.
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
}

#ifdef QF_FIXTURE_SIDECHAIN
TEST (Loading, SidechainFixtureHearsItsSidechainAfterTheLoad)
{
    // Fixture Sidechain outputs its sidechain pair while that bus is on, silence while it is off;
    // the bus starts off, so the plugin itself tells whether the load switched it on.
    Host h;
    auto* plugin = h.load (0, describe (QF_FIXTURE_SIDECHAIN));
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (plugin->getBus (true, 1)->isEnabled());
    // Two main and two sidechain inputs together, which is wider than the stereo output.
    EXPECT_EQ (h.lane (0).pluginBuffer.getNumChannels(), 4);

    h->setParam (qf::lid (0, "sidechain"), 1.0f);
    h->patterns[0].steps[0].store (0xffffffffu);

    double ppq = 0.0;
    float largestError = 0.0f, largestOutput = 0.0f;

    for (int b = 0; b < 8; ++b)
    {
        // Silent main input, a distinct signal on each sidechain channel.
        auto buffer = qftest::makeBuffer (512, [b] (int ch, int i)
                                          { return ch < 2 ? 0.0f : qftest::testSignal (ch, b * 512 + i); });
        // A copy, because process() overwrites the buffer with its output and the sidechain is
        // needed for the comparison.
        const auto input = buffer;
        h.p.playHead.set (120.0, ppq, true);
        h.p.process (buffer);
        // Advances the transport by one block in quarter notes: 512 * 120 / (60 * 48000) is about
        // 0.0213. Without it every block would claim the same position.
        ppq += 512 * 120.0 / (60.0 * 48000.0);

        // Past the gate's attack the lane's output is the sidechain.
        if (b < 2)
            continue;

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < 512; ++i)
            {
                // Channels 2 and 3 of the input are the sidechain pair, so output channel 0 is
                // held against input channel 2, and 1 against 3.
                largestError = juce::jmax (largestError, std::abs (buffer.getSample (ch, i) - input.getSample (ch + 2, i)));
                largestOutput = juce::jmax (largestOutput, std::abs (buffer.getSample (ch, i)));
            }
        }
    }

    // Guards the error check below, which two silent signals would pass as well.
    EXPECT_GT (largestOutput, 0.1f);
    EXPECT_LT (largestError, 1.0e-6f);
}
#endif

TEST (Loading, HandOverResetsTheLaneAndRunsTheBookkeeping)
{
    for (const bool restoring : { false, true })
    {
        SCOPED_TRACE (restoring ? "restoring" : "fresh");
        Host h;
        ChangeCounter changes;
        h->addChangeListener (&changes);
        auto graveyard = std::make_shared<juce::StringArray>();
        auto& lane = h.lane (0);

        // Gives the load something to replace, so that the deletion of the old plugin and its
        // window can be observed.
        qftest::installPlugin (*h.p, 0, std::make_unique<Tracked> ("Old", graveyard));
        bool windowDeleted = false;
        lane.window = std::make_unique<TrackedWindow> (windowDeleted);

        for (int k = 0; k < qf::knobsPerLane; ++k)
        {
            // 0.7 stands for values exchanged with the old plugin; if they survived, they would be
            // taken for reports from the new one.
            lane.hostValue[(size_t) k].store (0.7f);
            lane.knobSent[(size_t) k].store (0.7f);
        }

        lane.touchedParam.store (3);
        // Starts as the opposite of what is expected afterwards, so the load has to write the flag
        // in both rounds.
        lane.suppressEcho.store (! restoring);
        // Note-offs and gate level owed to the old plugin; the new one has not received those
        // notes and must start from silence.
        lane.pendingNoteOff[0][60] = true;
        lane.pendingAllNotesOff[1] = true;
        lane.pendingSustainOff[2] = true;
        lane.gate = 0.8f;

        h->completeLoad (h.request (0, "New", restoring), std::make_unique<Tracked> ("New", graveyard, 2, 2, 123, 2.5), {});

        ASSERT_NE (lane.plugin, nullptr);
        EXPECT_EQ (lane.plugin->getName(), "New");
        EXPECT_EQ (lane.pluginPtr.load(), lane.plugin.get());
        EXPECT_EQ (*graveyard, juce::StringArray (juce::String ("Old")));
        EXPECT_TRUE (windowDeleted);
        EXPECT_EQ (lane.window, nullptr);
        // Prepared once and not again, as nothing changed the host's settings during the load;
        // compare AHostPreparingDuringALoadReachesTheNewPlugin, where a second preparation is
        // needed. The name check above makes the cast valid.
        EXPECT_EQ (static_cast<Tracked&> (*lane.plugin).prepareCount, 1);

        for (int k = 0; k < qf::knobsPerLane; ++k)
        {
            // -1 lies outside the 0 to 1 range of parameter values and means that nothing has been
            // reported or sent yet.
            EXPECT_EQ (lane.hostValue[(size_t) k].load(), -1.0f);
            EXPECT_EQ (lane.knobSent[(size_t) k].load(), -1.0f);
        }

        EXPECT_EQ (lane.touchedParam.load(), -1);
        EXPECT_EQ (lane.suppressEcho.load(), restoring);
        EXPECT_FALSE (lane.pendingNoteOff[0][60]);
        EXPECT_FALSE (lane.pendingAllNotesOff[1]);
        EXPECT_FALSE (lane.pendingSustainOff[2]);
        EXPECT_EQ (lane.gate, 0.0f);

        // The timer's bookkeeping has already run.
        EXPECT_EQ (lane.pluginLatency.load(), 123);
        // Read before the queue is drained, so the latency is already up to date when the load
        // returns and does not wait for a later message.
        EXPECT_EQ (h->getLatencySamples(), 123);
        EXPECT_DOUBLE_EQ (h->getTailLengthSeconds(), 2.5);

        drainMessages();
        // At least one, because the number of announcements that arrive as a single call is not
        // fixed.
        EXPECT_GE (changes.count, 1);
        h->removeChangeListener (&changes);
    }
}

//==============================================================================
TEST (Loading, LaneNameDescribesTheLaneState)
{
    struct Row
    {
        const char* name;
        int ins, outs;        // -1: no plugin
        juce::String missing; // description kept for a missing plugin
        juce::String expected;
    };

    // The limit applies to either side: 31 channels keep the plain name, while 32 inputs or 40
    // outputs add the note. A plugin that is present takes precedence over a description left in
    // the lane.
    const Row rows[] = {
        { "empty", -1, -1, {}, "+ Load Plugin..." },
        { "missing", -1, -1, "Lost Verb", "missing: Lost Verb" },
        { "stereo", 2, 2, {}, "Plug" },
        { "31 channels", 31, 31, {}, "Plug" },
        { "32 inputs", 32, 2, {}, "Plug (dry: 32+ channels unsupported)" },
        { "40 outputs", 2, 40, {}, "Plug (dry: 32+ channels unsupported)" },
        { "plugin and a stale description", 2, 2, "Lost Verb", "Plug" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Host h;
        h.lane (5).description.name = row.missing;

        // Rows with -1 leave the lane without a plugin, so only the description decides the name.
        if (row.ins >= 0)
            qftest::installPlugin (*h.p, 5, std::make_unique<qftest::FakeInstance> ("Plug", row.ins, row.outs));

        EXPECT_EQ (h->laneName (5), row.expected);
    }
}

TEST (Loading, LaneNameAfterARealLoadAndUnload)
{
    Host h;
    EXPECT_EQ (h->laneName (0), "+ Load Plugin...");
    ASSERT_NE (h.load (0, describe (zaMaximX2)), nullptr);
    EXPECT_EQ (h->laneName (0), "ZaMaximX2");
    h->unloadPlugin (0);
    EXPECT_EQ (h->laneName (0), "+ Load Plugin...");
}

//==============================================================================
TEST (Loading, ProcessorDestroyedBeforeTheCompletionArrives)
{
    auto missing = describe (zamComp);
    missing.fileOrIdentifier = "/nonexistent/Gone.vst3";

    // One load that would succeed and one that would fail, since each takes its own way through
    // the completion.
    for (const auto& d : { describe (zamComp), missing })
    {
        SCOPED_TRACE (d.fileOrIdentifier);
        // Declared outside the inner scope: the callback refers to it and the count is read after
        // the processor has gone.
        int warnings = 0;
        {
            auto processor = std::make_unique<Processor>();
            processor->showWarning = [&warnings] (const juce::String&)
            { ++warnings; };
            processor->prepareToPlay (48000.0, 512);
            // The scope ends right after this request with no message run, so the completion finds
            // its processor already destroyed.
            processor->loadPlugin (0, d, {}, {}, false);
        }

        // Runs the orphaned completion; it must neither reach into the destroyed processor nor
        // show a warning.
        ASSERT_TRUE (drainMessages());
        EXPECT_EQ (warnings, 0);
    }

    // The process is still in shape to host: a new processor loads normally.
    Host h;
    EXPECT_NE (h.load (0, describe (zamComp)), nullptr);
}

TEST (Loading, LoadsIntoDifferentLanesDoNotDropEachOther)
{
    Host h;
    h->loadPlugin (0, describe (zamComp), {}, {}, false);
    h->loadPlugin (1, describe (zaMaximX2), {}, {}, false);
    // Generations are counted per lane, so the request for lane 1 must not make the one for lane 0
    // stale. Waiting for both at once leaves the order of arrival open.
    ASSERT_TRUE (pumpUntil ([&]
                            { return h.lane (0).plugin != nullptr && h.lane (1).plugin != nullptr; }));

    EXPECT_EQ (h->laneName (0), "ZamComp");
    EXPECT_EQ (h->laneName (1), "ZaMaximX2");
}

#ifdef QF_FIXTURE_GAIN
// A VST3 plugin reports a new latency from its own thread; the framework's host turns that into
// a message for the host's message thread. Removing the plugin before that message has been
// handled must not leave the message to reach a deleted plugin.
TEST (Loading, PluginRemovedWithALatencyReportStillQueued)
{
    // The three ways a plugin can leave its lane; each must cope with the queued report.
    enum class Removal
    {
        unload,
        removeLane,
        replace
    };

    for (const auto removal : { Removal::unload, Removal::removeLane, Removal::replace })
    {
        SCOPED_TRACE ((int) removal);
        Host h;
        // Lane 1 has to be in use for removeLane(1) to have something to remove.
        h->numLanes = 2;
        auto* plugin = h.load (1, describe (QF_FIXTURE_GAIN));
        ASSERT_NE (plugin, nullptr);

        // Saving describes the plugin, and describing hands the plugin's factory this instance's
        // host context, which the factory keeps after the instance has gone.
        juce::MemoryBlock saved;
        h->getStateInformation (saved);

        const int latency = qftest::parameterIndex (*plugin, "Latency");
        ASSERT_GE (latency, 0);
        // Set directly on the parameter, without telling any listeners; the value is normalised,
        // about 0.0122.
        plugin->getParameters()[latency]->setValue (100.0f / 8192.0f);

        // The plugin applies the new latency on its own 10 ms timer and reports it at once; the
        // report waits in this thread's message queue, which nothing runs meanwhile.
        juce::Thread::sleep (100);
        // Still 0, which confirms that the report has not been handled yet. If it had been, the
        // removal below would test nothing.
        ASSERT_EQ (plugin->getLatencySamples(), 0);

        switch (removal)
        {
            case Removal::unload: h->unloadPlugin (1); break;
            case Removal::removeLane: h->removeLane (1); break;
            case Removal::replace: h->completeLoad (h.request (1, "Stand-in"), std::make_unique<qftest::FakeInstance> ("Stand-in"), {}); break;
        }

        // The queued report is handled here, after its plugin has gone; the extra 50 ms also catch
        // messages posted in response.
        ASSERT_TRUE (drainMessages());
        qftest::runMessageLoop (50);
        // Only the replacement leaves a plugin in lane 1; the other two removals leave it empty.
        EXPECT_EQ (h.lane (1).plugin == nullptr, removal != Removal::replace);
    }

    // The process is still in shape to host.
    Host h;
    // Loads the same bundle once more, so its factory is used again after earlier instances have
    // been deleted.
    EXPECT_NE (h.load (0, describe (QF_FIXTURE_GAIN)), nullptr);
}
#endif
