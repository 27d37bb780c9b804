#include "hosting/FullScan.h"
#include "TestKit.h"
#include "tools/CatalogueKit.h"
#include "tools/ScanToolRun.h"

namespace
{
using qftest::CleanCatalogueFolders;
using qftest::installFixtures;
using qftest::pumpUntil;

juce::StringArray guardLines()
{
    juce::StringArray lines;
    qftest::expectedDataFolder().getChildFile ("DeadMansPedal.txt").readLines (lines);
    lines.removeEmptyStrings();
    return lines;
}

juce::PluginDescription foundElsewhere (const juce::String& name, int uid)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/plugins/" + name + ".vst3";
    d.uniqueId = d.deprecatedUid = uid;
    d.manufacturerName = "Elsewhere";
    return d;
}

class FullScanTest : public ::testing::Test
{
protected:
    CleanCatalogueFolders clean;
};
} // namespace

//==============================================================================
// Two Quillferns share one HOME: one scans through its browser in a process of its own, the
// other (this test) starts while a plugin is being examined there, finds a plugin of its own
// and saves. Neither blacklists a healthy plugin or loses what the other found.
TEST_F (FullScanTest, AnotherInstanceDuringAScanBlacklistsNothingAndNeitherLosesTheOthersFindings)
{
    const auto installed = installFixtures ({ QF_FIXTURE_HANG, QF_FIXTURE_GAIN });
    const auto& hanging = installed[0];

    // The hanging plugin holds the scan for three seconds, long enough to start beside it.
    qftest::ScanToolProcess scanning ("browser", qftest::fullScanTimeLimitMs (120000), "3000");
    ASSERT_TRUE (scanning.waitForOutput ("status Scanning Fixture Hang", qftest::fullScanTimeLimitMs (120000))) << scanning.outputSoFar();

    auto other = std::make_unique<QuillfernProcessor>();
    EXPECT_TRUE (other->knownPlugins.getBlacklistedFiles().isEmpty())
        << other->knownPlugins.getBlacklistedFiles().joinIntoString (", ").toStdString();

    // What this one finds meanwhile is saved at once.
    const auto mine = foundElsewhere ("Found Beside", 4242);
    other->knownPlugins.addType (mine);
    EXPECT_TRUE (pumpUntil ([]
                            { return qftest::pluginFilesIn (qftest::expectedDataFolder().getChildFile ("PluginList.xml")).contains ("/plugins/Found Beside.vst3"); }));

    const auto run = scanning.finish();
    ASSERT_TRUE (run.ended && run.finishedScan()) << run.output;
    qftest::runMessageLoop (200);

    // The scan's last save kept what the other found; the other's saves kept what the scan found.
    const auto list = qftest::expectedDataFolder().getChildFile ("PluginList.xml");
    const auto saved = qftest::pluginFilesIn (list);
    EXPECT_TRUE (saved.contains (mine.fileOrIdentifier)) << list.loadFileAsString();
    EXPECT_TRUE (saved.contains (installed[1].getFullPathName())) << list.loadFileAsString();

    for (const auto& bundle : qftest::zamVst3Bundles())
        EXPECT_TRUE (saved.contains (bundle.getFullPathName())) << bundle.getFullPathName();

    EXPECT_FALSE (saved.contains (hanging.getFullPathName()));
    EXPECT_TRUE (qftest::blacklistedIn (list).isEmpty()) << list.loadFileAsString();
    EXPECT_TRUE (guardLines().isEmpty()) << "nothing is left for the next start to blacklist";

    // Saving again here (a change after the scan) still keeps the scan's findings.
    other->knownPlugins.addType (foundElsewhere ("Found Later", 4343));
    EXPECT_TRUE (pumpUntil ([&]
                            { return qftest::pluginFilesIn (list).contains ("/plugins/Found Later.vst3"); }));

    for (const auto& bundle : qftest::zamVst3Bundles())
        EXPECT_TRUE (qftest::pluginFilesIn (list).contains (bundle.getFullPathName())) << bundle.getFullPathName();

    other.reset();
    QuillfernProcessor next;
    EXPECT_TRUE (next.knownPlugins.getBlacklistedFiles().isEmpty());
    EXPECT_NE (next.knownPlugins.getTypeForFile (mine.fileOrIdentifier), nullptr);
    EXPECT_NE (next.knownPlugins.getTypeForFile (installed[1].getFullPathName()), nullptr);
}

// Quillfern closed while its scan runs (the host closes the project): what the scan had found
// is saved, with no message loop left to deliver the list's change message.
TEST_F (FullScanTest, ClosingMidScanSavesWhatTheScanHadFound)
{
    auto processor = std::make_unique<QuillfernProcessor>();
    ASSERT_TRUE (processor->pluginScanner.isAvailable());
    processor->startFullScan();
    ASSERT_TRUE (processor->fullScan->isOnThread());

    // The files in the order the scan took them; each before the last has been examined. The
    // message loop does not turn meanwhile, so nothing has reached the shared list yet.
    const auto zam = qftest::zamVst3Bundles();
    juce::StringArray seen;
    const auto examinedZam = [&]
    {
        juce::StringArray done;

        for (int i = 0; i < seen.size() - 1; ++i)
            if (zam.contains (juce::File (seen[i])))
                done.add (seen[i]);

        return done;
    };

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) qftest::fullScanTimeLimitMs();

    while (examinedZam().size() < 2 && processor->fullScan->isOnThread() && juce::Time::getMillisecondCounter() < end)
    {
        if (const auto file = processor->fullScan->currentFile(); file.isNotEmpty() && ! seen.contains (file))
            seen.add (file);

        juce::Thread::sleep (1);
    }

    const auto done = examinedZam();
    ASSERT_GE (done.size(), 2) << seen.joinIntoString ("\n");

    processor.reset();

    const auto saved = qftest::pluginFilesIn (qftest::expectedDataFolder().getChildFile ("PluginList.xml"));

    for (const auto& file : done)
        EXPECT_TRUE (saved.contains (file)) << file;
}

// The shared list is given each plugin the scan finds once, not everything found so far after
// every file.
TEST_F (FullScanTest, EachFoundPluginIsHandedToTheSharedListOnce)
{
    // A list that knows plugins already: the scan starts from them and does not hand them back.
    qftest::PreparedProcessor p;
    for (int i = 0; i < 20; ++i)
        p->knownPlugins.addType (foundElsewhere ("Known " + juce::String (i), 100 + i));

    const int knownBefore = p->knownPlugins.getNumTypes();
    p->startFullScan();
    ASSERT_TRUE (p->fullScan->isOnThread());
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! p->fullScan->isRunning(); },
                            qftest::fullScanTimeLimitMs()));

    const int found = p->knownPlugins.getNumTypes() - knownBefore;
    EXPECT_GE (found, qftest::zamVst3Bundles().size());
    EXPECT_EQ (p->fullScan->typesHandedOver(), found);

    // Scanning again finds nothing new (the VST3 bundles are up to date) and hands over only
    // what it examined again.
    p->startFullScan();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! p->fullScan->isRunning(); },
                            qftest::fullScanTimeLimitMs()));
    EXPECT_EQ (p->knownPlugins.getNumTypes() - knownBefore, found);
    EXPECT_LE (p->fullScan->typesHandedOver(), found - qftest::zamVst3Bundles().size());
}
