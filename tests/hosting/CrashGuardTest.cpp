#include "TestKit.h"
#include "hosting/FullScan.h"
#include "tools/CatalogueKit.h"
#include "tools/ScanToolRun.h"

namespace
{
using qftest::CleanCatalogueFolders;
using qftest::pumpUntil;
using qftest::runScanTool;

const juce::String skipped = " couldn't be opened: it failed when it was checked before, so Quillfern skips it. To check it again, choose Rescan plugins... in the settings menu (the gear), then load it again.";

//==============================================================================
// A plugin format whose "folders" hold a fixed list of identifiers. Examining one records what
// the crash-guard file said at that moment and describes it as a plugin of the same name.
class ListedFormat : public juce::AudioPluginFormat
{
public:
    // One record per examination, in the order in which they happened. The guard's content has to
    // be captured at that moment, as the scan empties the file when it is done.
    struct Examined
    {
        juce::String id;
        juce::StringArray guardLines; // the crash-guard file while the identifier was examined
    };

    // The log is held by reference and shared by all the formats of a test, so it must outlive
    // them. The tests declare it before the format manager, which owns the formats and is
    // therefore destroyed first.
    ListedFormat (juce::String formatName, juce::StringArray identifiers, juce::File guard, std::vector<Examined>& log)
        : name (std::move (formatName)), ids (std::move (identifiers)), guardFile (std::move (guard)), examined (log)
    {
    }

    juce::String getName() const override { return name; }

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& id) override
    {
        juce::StringArray lines;
        guardFile.readLines (lines);
        // The guard's lines end with a line break, which can read back as an extra empty line.
        // Dropping empty lines lets the tests compare with the bare identifiers.
        lines.removeEmptyStrings();
        examined.push_back ({ id, lines });

        auto* d = results.add (new juce::PluginDescription());
        d->name = id;
        d->descriptiveName = id;
        d->pluginFormatName = name;
        d->fileOrIdentifier = id;
        // Derived from the identifier, so the same identifier gets the same id in each run and
        // different ones are told apart by their file as well.
        d->uniqueId = id.hashCode();
    }

    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return false; }
    // The fixed identifiers are returned whatever folders are asked for, so the empty default
    // search path below is no obstacle and the disk does not influence the result.
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return ids; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        // Scanning needs descriptions and no instances, so creation just reports failure. It calls
        // back at once, so a caller is not left waiting.
        callback (nullptr, "not a real plugin");
    }

    juce::String name;
    juce::StringArray ids;
    juce::File guardFile;
    std::vector<Examined>& examined;
};

// Runs a full scan to its end as the plugin browser does; returns the number of steps taken.
int runFullScan (qf::FullScan& scan, int maxSteps = 1000)
{
    // Counts calls to step(). If there is nothing to scan, nextScanner() returns false and the
    // count stays 0. The limit keeps a scan that never reports its end from hanging the test: the
    // loop stops and the checks after it fail.
    int steps = 0;

    for (bool more = scan.nextScanner(); more && steps < maxSteps; ++steps)
        more = scan.step();

    return steps;
}

// Enough steps for a full scan of the machine's folders, one per plugin on it and then some.
int machineScanSteps() { return 2 * qftest::pluginsToExamine() + 100; }

juce::StringArray guardLines (const juce::File& guard)
{
    // A missing file and an empty one both give an empty array, so callers need not ask whether
    // the guard exists.
    juce::StringArray lines;
    guard.readLines (lines);
    lines.removeEmptyStrings();
    return lines;
}

juce::File zamBundle (const juce::String& name) { return qftest::systemVst3Folder().getChildFile (name + ".vst3"); }

class CrashGuard : public ::testing::Test
{
protected:
    CleanCatalogueFolders clean;
};
} // namespace

//==============================================================================
TEST_F (CrashGuard, FullScanExaminesEveryFileOfEveryFormatOnce)
{
    struct Case
    {
        const char* what;
        // One inner list per format, holding the identifiers it will report. An empty inner list
        // is a format that finds nothing, and the scan has to pass over it without stopping.
        std::vector<std::vector<juce::String>> formats;
    };

    const Case cases[] = {
        { "one format", { { "a/1", "a/2", "a/3" } } },
        { "one file", { { "a/1" } } },
        { "nothing at all", { {} } },
        { "an empty format between two", { { "a/1", "a/2" }, {}, { "c/1" } } },
        { "empty formats first", { {}, {}, { "c/1", "c/2" } } },
        { "one file per format", { { "a/1" }, { "b/1" }, { "c/1" } } },
        { "no formats", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto guard = qftest::homeFolder().getChildFile ("scan-guard.txt");
        // A name left from the previous round would count as a crash and be blacklisted in this
        // one.
        guard.deleteFile();

        std::vector<ListedFormat::Examined> examined;
        juce::AudioPluginFormatManager formats;
        juce::StringArray expected;

        for (size_t f = 0; f < c.formats.size(); ++f)
        {
            juce::StringArray ids;

            for (const auto& id : c.formats[f])
                ids.add (id);

            expected.addArray (ids);
            // The manager takes ownership of the format. All formats get the same guard file that
            // the scan below writes to, otherwise their records would say nothing about it.
            formats.addFormat (new ListedFormat ("Format" + juce::String ((int) f), ids, guard, examined));
        }

        juce::KnownPluginList list;
        qf::FullScan scan (formats, list, guard);
        const auto steps = runFullScan (scan);

        // Every file once, each while the crash guard named it and nothing else.
        juce::StringArray seen;

        for (const auto& e : examined)
        {
            seen.add (e.id);
            // The array must hold exactly this one line: an empty guard would miss a crash, and a
            // second name would get an innocent plugin blacklisted.
            EXPECT_EQ (e.guardLines, juce::StringArray (e.id)) << e.id;
        }

        // Both sides are sorted because the order of the scan is not what is tested. Repeated
        // identifiers stay in the list, so a file examined twice still shows as a difference.
        seen.sort (false);
        expected.sort (false);
        EXPECT_EQ (seen, expected);

        EXPECT_EQ (list.getNumTypes(), expected.size());
        EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
        EXPECT_FALSE (scan.isRunning());
        EXPECT_FLOAT_EQ (scan.progress(), 1.0f);
        EXPECT_TRUE (guardLines (guard).isEmpty()) << "a finished scan leaves nothing in the crash guard";

        // One step per file, give or take the format changes.
        EXPECT_GE (steps, expected.size());
        // For the case with an empty format between two, that is three files and three formats, so
        // from 3 to 7 steps are accepted.
        EXPECT_LE (steps, expected.size() + (int) c.formats.size() + 1);

        // Once finished, further steps do nothing.
        EXPECT_FALSE (scan.step());
        // The format would have logged another examination, so an unchanged log proves that the
        // extra step opened nothing.
        EXPECT_EQ (examined.size(), (size_t) expected.size());
    }
}

TEST_F (CrashGuard, FileLeftInTheGuardIsBlacklistedAndNotExaminedAgain)
{
    const auto guard = qftest::homeFolder().getChildFile ("scan-guard.txt");
    // The file is in place before the scan is created, as a scan that died would have left it.
    ASSERT_TRUE (guard.replaceWithText ("b/2\n"));

    std::vector<ListedFormat::Examined> examined;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new ListedFormat ("A", { "a/1", "a/2" }, guard, examined));
    // The leftover name belongs to the second format. Scanning the first one writes its own names
    // to the same guard, so the leftover has to be taken up before that or it would be lost.
    formats.addFormat (new ListedFormat ("B", { "b/1", "b/2", "b/3" }, guard, examined));

    juce::KnownPluginList list;
    qf::FullScan scan (formats, list, guard);
    runFullScan (scan);

    juce::StringArray seen;
    for (const auto& e : examined)
        seen.add (e.id);

    seen.sort (false);
    EXPECT_EQ (seen, juce::StringArray ({ "a/1", "a/2", "b/1", "b/3" }));
    EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray ("b/2"));
    EXPECT_EQ (list.getTypeForFile ("b/2"), nullptr);
    // Five identifiers less the blacklisted one.
    EXPECT_EQ (list.getNumTypes(), 4);
    EXPECT_TRUE (guardLines (guard).isEmpty());
    guard.deleteFile();
}

//==============================================================================
TEST_F (CrashGuard, StartupBlacklistsThePluginNamedInTheGuard)
{
    const auto zamDelay = zamBundle ("ZamDelay");
    const auto zamComp = zamBundle ("ZamComp");
    ASSERT_TRUE (zamDelay.isDirectory() && zamComp.isDirectory()) << "zam-plugins should be installed";

    // A list saved by an earlier run, and the plugin that was being examined when it died.
    const auto folder = qftest::expectedDataFolder();
    ASSERT_TRUE (folder.createDirectory());

    juce::PluginDescription earlier;
    earlier.name = "Earlier";
    earlier.pluginFormatName = "VST3";
    earlier.fileOrIdentifier = "/plugins/Earlier.vst3";
    earlier.uniqueId = 77;

    juce::KnownPluginList saved;
    saved.addType (earlier);
    saved.addToBlacklist ("/plugins/Older Crash.vst3");
    ASSERT_TRUE (saved.createXml()->writeTo (folder.getChildFile ("PluginList.xml")));
    ASSERT_TRUE (folder.getChildFile ("DeadMansPedal.txt").replaceWithText (zamDelay.getFullPathName() + "\n"));

    qftest::PreparedProcessor p;
    juce::StringArray warnings;
    p->showWarning = [&] (const juce::String& m)
    { warnings.add (m); };

    auto blacklist = p->knownPlugins.getBlacklistedFiles();
    blacklist.sort (false);
    EXPECT_EQ (blacklist, juce::StringArray ("/plugins/Older Crash.vst3", zamDelay.getFullPathName()));
    EXPECT_NE (p->knownPlugins.getTypeForFile (earlier.fileOrIdentifier), nullptr);

    // The new blacklisting is saved without anything else changing.
    EXPECT_TRUE (pumpUntil ([&]
                            { return qftest::blacklistedIn (p->pluginListFile()).contains (zamDelay.getFullPathName()); }))
        << "PluginList.xml does not list the crashed plugin as BLACKLISTED";
    EXPECT_TRUE (qftest::blacklistedIn (p->pluginListFile()).contains ("/plugins/Older Crash.vst3"));
    EXPECT_TRUE (qftest::pluginFilesIn (p->pluginListFile()).contains (earlier.fileOrIdentifier));

    // A blacklisted plugin is not opened from the quick list.
    p->quickScan();
    const auto entries = qftest::entriesForFile (p->pluginCatalogue(), zamDelay);
    ASSERT_EQ (entries.size(), 1);
    p->loadPlugin (0, entries[0], {}, {}, false);
    qftest::runMessageLoop (100);
    EXPECT_EQ (warnings, juce::StringArray (entries[0].name + skipped));
    EXPECT_EQ (p->lanes[0].plugin, nullptr);
    EXPECT_EQ (p->knownPlugins.getTypeForFile (zamDelay.getFullPathName()), nullptr);

    // A full scan skips it and describes everything else.
    qf::FullScan scan (p->formatManager, p->knownPlugins, p->deadMansPedalFile());
    runFullScan (scan, machineScanSteps());

    EXPECT_EQ (p->knownPlugins.getTypeForFile (zamDelay.getFullPathName()), nullptr);
    EXPECT_TRUE (p->knownPlugins.getBlacklistedFiles().contains (zamDelay.getFullPathName()));

    for (const auto& bundle : qftest::zamVst3Bundles())
    {
        if (bundle != zamDelay)
        {
            EXPECT_NE (p->knownPlugins.getTypeForFile (bundle.getFullPathName()), nullptr) << bundle.getFullPathName();
        }
    }

    EXPECT_TRUE (guardLines (p->deadMansPedalFile()).isEmpty());
    EXPECT_TRUE (pumpUntil ([&]
                            { return qftest::pluginFilesIn (p->pluginListFile()).contains (zamComp.getFullPathName()); }));
    EXPECT_TRUE (qftest::blacklistedIn (p->pluginListFile()).contains (zamDelay.getFullPathName()));
}

//==============================================================================
TEST_F (CrashGuard, ChildScanOfHealthyFoldersRunsToTheEnd)
{
    qftest::makeFakeBundle (qftest::userVst3Folder(), "Delay Pro");

    // Vendors put their bundles in subfolders; the full scan looks there too.
    const auto nested = qftest::userVst3Folder().getChildFile ("Vendor/ZamComp.vst3");
    ASSERT_TRUE (nested.getParentDirectory().createDirectory());
    ASSERT_TRUE (zamBundle ("ZamComp").copyDirectoryTo (nested));

    const auto run = runScanTool ({}, qftest::fullScanTimeLimitMs());
    ASSERT_TRUE (run.ended) << run.output;
    EXPECT_EQ (run.status, 0) << run.output;
    EXPECT_TRUE (run.finishedScan()) << run.output;

    // The child used the same temporary HOME: its list is the one this process reads.
    const auto pluginList = qftest::expectedDataFolder().getChildFile ("PluginList.xml");
    const auto saved = qftest::pluginFilesIn (pluginList);

    for (const auto& bundle : qftest::zamVst3Bundles())
        EXPECT_TRUE (saved.contains (bundle.getFullPathName())) << bundle.getFullPathName();

    EXPECT_TRUE (saved.contains (nested.getFullPathName()));

    // A folder that is not a plugin is not a crash.
    EXPECT_TRUE (qftest::blacklistedIn (pluginList).isEmpty());
    EXPECT_TRUE (guardLines (qftest::expectedDataFolder().getChildFile ("DeadMansPedal.txt")).isEmpty());

    QuillfernProcessor next;
    EXPECT_EQ (next.knownPlugins.getNumTypes(), saved.size());
    EXPECT_TRUE (next.knownPlugins.getBlacklistedFiles().isEmpty());
}

TEST_F (CrashGuard, PluginThatKillsTheScanIsBlacklistedOnTheNextStart)
{
#ifndef QF_FIXTURE_CRASH
    GTEST_SKIP() << "the Fixture Crash plugin is not part of this build";
#else
    const juce::File fixture (QF_FIXTURE_CRASH);
    ASSERT_TRUE (fixture.isDirectory()) << fixture.getFullPathName();

    // The bundle's library is found by the bundle's name, so the copy keeps it.
    const auto crashing = qftest::userVst3Folder().getChildFile (fixture.getFileName());
    ASSERT_TRUE (crashing.getParentDirectory().createDirectory());
    ASSERT_TRUE (fixture.copyDirectoryTo (crashing));

    // Without the scanner process plugins are examined inside the scanning process itself.
    const auto run = runScanTool ("without-scanner");
    ASSERT_TRUE (run.ended) << run.output;
    EXPECT_NE (run.status, 0) << "the scan should have died\n"
                              << run.output;
    EXPECT_FALSE (run.finishedScan()) << run.output;
    EXPECT_FALSE (run.scannedFiles().contains (crashing.getFullPathName()));

    const auto folder = qftest::expectedDataFolder();
    EXPECT_EQ (guardLines (folder.getChildFile ("DeadMansPedal.txt")), juce::StringArray (crashing.getFullPathName()))
        << "the crash guard should name the plugin that was being examined";

    // Whatever the child had finished examining before it died was saved (of the zam effects
    // among it: another plugin on the machine may have held nothing to save).
    const auto savedByChild = qftest::pluginFilesIn (folder.getChildFile ("PluginList.xml"));

    for (const auto& bundle : qftest::zamVst3Bundles())
    {
        if (run.scannedFiles().contains (bundle.getFullPathName()))
        {
            EXPECT_TRUE (savedByChild.contains (bundle.getFullPathName())) << bundle.getFullPathName();
        }
    }

    // The next start blacklists it and saves that.
    qftest::PreparedProcessor p;
    juce::StringArray warnings;
    p->showWarning = [&] (const juce::String& m)
    { warnings.add (m); };

    ASSERT_TRUE (p->knownPlugins.getBlacklistedFiles().contains (crashing.getFullPathName()))
        << "scanning again in this process would crash it";
    EXPECT_TRUE (pumpUntil ([&]
                            { return qftest::blacklistedIn (p->pluginListFile()).contains (crashing.getFullPathName()); }))
        << "PluginList.xml does not list the crashing plugin as BLACKLISTED";

    for (const auto& file : savedByChild)
        EXPECT_NE (p->knownPlugins.getTypeForFile (file), nullptr) << file;

    // Quick-listing it opens nothing; choosing it warns instead of crashing.
    p->quickScan();
    const auto entries = qftest::entriesForFile (p->pluginCatalogue(), crashing);
    ASSERT_EQ (entries.size(), 1);
    EXPECT_EQ (entries[0].name, "Fixture Crash");
    p->loadPlugin (0, entries[0], {}, {}, false);
    qftest::runMessageLoop (100);
    EXPECT_EQ (warnings, juce::StringArray ("Fixture Crash" + skipped));
    EXPECT_EQ (p->lanes[0].plugin, nullptr);

    // A full scan here skips it (this process is still alive) and completes the list.
    qf::FullScan scan (p->formatManager, p->knownPlugins, p->deadMansPedalFile());
    runFullScan (scan, machineScanSteps());

    EXPECT_FALSE (scan.isRunning());
    EXPECT_EQ (p->knownPlugins.getTypeForFile (crashing.getFullPathName()), nullptr);
    EXPECT_TRUE (p->knownPlugins.getBlacklistedFiles().contains (crashing.getFullPathName()));
    EXPECT_TRUE (guardLines (p->deadMansPedalFile()).isEmpty());

    for (const auto& bundle : qftest::zamVst3Bundles())
        EXPECT_NE (p->knownPlugins.getTypeForFile (bundle.getFullPathName()), nullptr) << bundle.getFullPathName();

    EXPECT_TRUE (pumpUntil ([&]
                            { return qftest::pluginFilesIn (p->pluginListFile()).size() == p->knownPlugins.getNumTypes(); }));
    EXPECT_TRUE (qftest::blacklistedIn (p->pluginListFile()).contains (crashing.getFullPathName()));

    // The scan emptied the crash guard, so from now on only the saved list remembers the crash.
    QuillfernProcessor later;
    EXPECT_TRUE (later.knownPlugins.getBlacklistedFiles().contains (crashing.getFullPathName()))
        << "the crashing plugin would be scanned again";
#endif
}
