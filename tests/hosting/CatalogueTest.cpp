/*
 * Runs a QuillfernProcessor against prepared folders and list files, and checks which plugins it
 * lists, offers and remembers. Quick scans fill quickList with entries that may be no more than a
 * name and a path, examined plugins go to knownPlugins, and pluginCatalogue() merges the two into
 * what is offered. Both lists are read back from the data folder as the processor is constructed,
 * so a test writes its files first and creates the processor afterwards. Changes to knownPlugins
 * reach the disk through the message loop, so tests pump messages before they look at
 * PluginList.xml, while quickScan() has written QuickList.xml by the time it returns.
 */
#include "TestKit.h"
#include "tools/CatalogueKit.h"

namespace
{
using qftest::CleanCatalogueFolders;
using qftest::entriesForFile;
using qftest::namesOf;
using qftest::pumpUntil;

// Starts with a space because it is appended to the entry's name: "Delay Pro" gives "Delay Pro
// couldn't be opened. ...". The tests compare the whole sentence, so a change of wording in the
// processor has to be made here too.
const juce::String cannotOpen = " couldn't be opened. Check that it is installed and that it opens in your DAW.";

// A processor whose warnings are collected instead of shown.
struct WatchedProcessor
{
    // The callback can only be set once the processor exists, so warnings raised during its
    // construction are not in `warnings`; a test that wants those asks takeWarnings().
    WatchedProcessor()
    {
        // The lambda keeps the address of this wrapper, so a WatchedProcessor has to stay where it
        // was built: a moved one would leave the callback writing to the old object.
        processor->showWarning = [this] (const juce::String& message)
        { warnings.add (message); };
    }

    // With this, `p->` reaches the processor while `p.` reaches the wrapper's own members, so
    // `p->quickList` and `p.warnings` belong to different objects.
    QuillfernProcessor* operator->() { return processor.get(); }
    QuillfernProcessor& operator*() { return *processor; }

    std::unique_ptr<QuillfernProcessor> processor = std::make_unique<QuillfernProcessor>();
    juce::StringArray warnings;
};

// An entry as a quick listing makes it for a VST3 file. Both ids keep their default of 0, which is
// how the tests tell a plugin that was only named from one that was examined.
juce::PluginDescription quickEntry (const juce::String& name, const juce::String& file)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = file;
    return d;
}

// An entry as an examination leaves it. The id goes into both id fields because JUCE treats two
// descriptions as the same plugin when the file and both ids match; different uids therefore keep
// two plugins of one file apart.
juce::PluginDescription fullEntry (const juce::String& name, const juce::String& file, int uid, bool instrument)
{
    auto d = quickEntry (name, file);
    d.uniqueId = uid;
    d.deprecatedUid = uid;
    d.isInstrument = instrument;
    d.manufacturerName = "Test Maker";
    d.category = instrument ? "Instrument" : "Fx";
    d.numInputChannels = instrument ? 0 : 2;
    d.numOutputChannels = 2;
    return d;
}

class Catalogue : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so this is constructed before the test
    // body runs and destroyed after the body's own processors are gone.
    CleanCatalogueFolders clean;
};
} // namespace

//==============================================================================
TEST_F (Catalogue, FirstStartCreatesTheDataFolderInsideTheTemporaryHome)
{
    // Without this check a folder left over from earlier would let the test pass even if the
    // processor created nothing.
    ASSERT_FALSE (qftest::expectedDataFolder().exists());

    WatchedProcessor p;

    EXPECT_EQ (p->dataFolder, qftest::expectedDataFolder());
    EXPECT_TRUE (p->dataFolder.isDirectory());
    // A folder outside the test home would mean that the tests read and write the real user's
    // lists.
    EXPECT_TRUE (p->dataFolder.isAChildOf (qftest::homeFolder()));
    EXPECT_EQ (p->dataFolder.getFileName(), "Quillfern");
    EXPECT_EQ (p->dataFolder.getParentDirectory().getFileName(), "Application Support");

    // Later tests write these files by their literal names before a processor exists, so renaming
    // one in the processor means changing those tests as well.
    EXPECT_EQ (p->pluginListFile(), p->dataFolder.getChildFile ("PluginList.xml"));
    EXPECT_EQ (p->quickListFile(), p->dataFolder.getChildFile ("QuickList.xml"));
    EXPECT_EQ (p->deadMansPedalFile(), p->dataFolder.getChildFile ("DeadMansPedal.txt"));

    // Nothing to read yet: empty lists, and nothing changed that would need saving.
    qftest::runMessageLoop (100);
    EXPECT_EQ (p->knownPlugins.getNumTypes(), 0);
    EXPECT_TRUE (p->knownPlugins.getBlacklistedFiles().isEmpty());
    EXPECT_TRUE (p->quickList.isEmpty());
    EXPECT_TRUE (p->pluginCatalogue().isEmpty());
    EXPECT_TRUE (p.warnings.isEmpty());
}

//==============================================================================
TEST_F (Catalogue, QuickScanListsTheUserFolderByBundleName)
{
    const auto userFolder = qftest::userVst3Folder();
    ASSERT_TRUE (userFolder.createDirectory());

    const auto delayPro = qftest::makeFakeBundle (userFolder, "Delay Pro");
    // Only the last extension may be dropped from a bundle's name: cutting at the first dot would
    // list this one as "Verb v1".
    const auto dotted = qftest::makeFakeBundle (userFolder, "Verb v1.2");
    const auto nested = qftest::makeFakeBundle (userFolder.getChildFile ("Vendor"), "Nested Chorus");
    // A plain file with the plugin extension is listed like a bundle, because a quick listing goes
    // by the name and does not look at the contents. Whether it can be opened is found out on
    // loading.
    const auto looseFile = userFolder.getChildFile ("Single File.vst3");
    ASSERT_TRUE (looseFile.replaceWithText ("not a plugin either"));

    // Our own products, in any spelling, are never offered.
    for (auto own : { "My Quillfern Thing", "QUILLFERN", "quillfern-dev" })
        qftest::makeFakeBundle (userFolder, own);

    // Not bundles at all.
    ASSERT_TRUE (userFolder.getChildFile ("Readme.txt").replaceWithText ("hello"));
    ASSERT_TRUE (userFolder.getChildFile ("Presets").createDirectory());

    WatchedProcessor p;
    p->quickScan();

    struct Expected
    {
        juce::File file;
        juce::String name;
    };

    const Expected expected[] = { { delayPro, "Delay Pro" }, { dotted, "Verb v1.2" }, { nested, "Nested Chorus" }, { looseFile, "Single File" } };

    juce::Array<juce::PluginDescription> fromUserFolder;

    // The system folders are scanned as well, and what they hold depends on the machine, so only
    // the rows below the user folder are counted.
    for (const auto& d : p->quickList)
        if (juce::File (d.fileOrIdentifier).isAChildOf (userFolder))
            fromUserFolder.add (d);

    // The count catches extra rows that the checks by file below would miss: if Readme.txt were
    // listed there would be 5 rows instead of 4, and with the three bundles of our own there would
    // be 7.
    EXPECT_EQ (fromUserFolder.size(), (int) std::size (expected)) << namesOf (fromUserFolder).joinIntoString (", ");

    for (const auto& e : expected)
    {
        const auto entries = entriesForFile (p->quickList, e.file);
        ASSERT_EQ (entries.size(), 1) << e.file.getFullPathName();
        EXPECT_EQ (entries[0].name, e.name);
        EXPECT_EQ (entries[0].pluginFormatName, "VST3");
        EXPECT_EQ (entries[0].fileOrIdentifier, e.file.getFullPathName());
        // Zero ids say that nobody has opened the file yet. For the same reason the entry is not
        // marked as an instrument, even if it should turn out to be one once examined.
        EXPECT_EQ (entries[0].uniqueId, 0);
        EXPECT_EQ (entries[0].deprecatedUid, 0);
        EXPECT_FALSE (entries[0].isInstrument);
    }

    // Goes through the whole list and not just the user folder, so a Quillfern installed in a
    // system folder has to be left out too.
    for (const auto& d : p->quickList)
        EXPECT_FALSE (d.name.containsIgnoreCase ("quillfern")) << d.fileOrIdentifier;

    // A quick listing opens nothing, so nothing becomes known or blacklisted.
    qftest::runMessageLoop (50);
    EXPECT_EQ (p->knownPlugins.getNumTypes(), 0);
    EXPECT_TRUE (p->knownPlugins.getBlacklistedFiles().isEmpty());
    EXPECT_TRUE (p.warnings.isEmpty());

    // The catalogue offers them until they are known.
    const auto catalogue = namesOf (p->pluginCatalogue());
    // Tests for presence and not for equality, since plugins from the system folders may stand in
    // the same catalogue.
    for (const auto& e : expected)
        EXPECT_TRUE (catalogue.contains (e.name)) << e.name;
}

TEST_F (Catalogue, QuickScanListsTheSystemFoldersToo)
{
    // Without a user folder, whatever the system folders hold, vendors' subfolders included.
    const auto systemBundles = qftest::installedPlugins().vst3Bundles;
    // With no bundles installed, the loop below would run zero times and the final count would
    // compare 0 with 0, so the test would pass without having checked a thing.
    ASSERT_GE (qftest::zamVst3Bundles().size(), 17) << "zam-plugins should be installed in /usr/lib/vst3";

    WatchedProcessor p;
    p->quickScan();

    for (const auto& bundle : systemBundles)
    {
        const auto entries = entriesForFile (p->quickList, bundle);
        ASSERT_EQ (entries.size(), 1) << bundle.getFullPathName();
        EXPECT_EQ (entries[0].name, bundle.getFileNameWithoutExtension());
        EXPECT_EQ (entries[0].pluginFormatName, "VST3");
    }

    // ... and no other VST3.
    int vst3Entries = 0;

    // Counted by format because the quick list can also hold LV2 rows, which are no concern of
    // this test.
    for (const auto& d : p->quickList)
        vst3Entries += d.pluginFormatName == "VST3" ? 1 : 0;

    // Each bundle was found exactly once above, so equal totals leave no room for a VST3 row that
    // belongs to no bundle.
    EXPECT_EQ (vst3Entries, systemBundles.size());
    EXPECT_EQ (p->knownPlugins.getNumTypes(), 0);
}

TEST_F (Catalogue, QuickScanReplacesThePreviousListing)
{
    const auto userFolder = qftest::userVst3Folder();
    const auto gone = qftest::makeFakeBundle (userFolder, "Soon Gone");
    const auto stays = qftest::makeFakeBundle (userFolder, "Stays");

    WatchedProcessor p;
    p->quickScan();
    ASSERT_EQ (entriesForFile (p->quickList, gone).size(), 1);
    // The count is taken from the first scan, so the plugins installed on the machine cancel out
    // in the comparison below.
    const auto firstCount = p->quickList.size();

    ASSERT_TRUE (gone.deleteRecursively());
    p->quickScan();

    EXPECT_EQ (entriesForFile (p->quickList, gone).size(), 0);
    EXPECT_EQ (entriesForFile (p->quickList, stays).size(), 1);
    // Exactly one row may go. A scan that added to the old listing would keep the deleted bundle
    // and list the others again, or at least fail to shrink.
    EXPECT_EQ (p->quickList.size(), firstCount - 1);
    // The file is read straight after the scan, without pumping messages: quickScan() has to have
    // saved the new listing before it returns.
    EXPECT_FALSE (qftest::pluginFilesIn (p->quickListFile()).contains (gone.getFullPathName()));
    EXPECT_TRUE (qftest::pluginFilesIn (p->quickListFile()).contains (stays.getFullPathName()));
}

//==============================================================================
TEST_F (Catalogue, QuickListFileRoundTripsIntoANewProcessor)
{
    const auto userFolder = qftest::userVst3Folder();
    qftest::makeFakeBundle (userFolder, "Delay Pro");
    qftest::makeFakeBundle (userFolder, "Another One");

    // Copied out of the inner scope, because the processor that made the listing is destroyed at
    // its end. The next processor can then have the rows from nowhere but the file.
    juce::Array<juce::PluginDescription> written;

    {
        WatchedProcessor p;
        p->quickScan();
        written = p->quickList;
    }

    // The two fake bundles guarantee at least two rows. With an empty list the comparisons below
    // would hold without proving anything.
    ASSERT_GE (written.size(), 2);

    WatchedProcessor first;
    const auto xml = qftest::parseFile (first->quickListFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("QUICKLIST"));
    EXPECT_EQ (xml->getNumChildElements(), written.size());

    for (auto* child : xml->getChildIterator())
        EXPECT_TRUE (child->hasTagName ("PLUGIN"));

    ASSERT_EQ (first->quickList.size(), written.size());

    // Rows are compared index by index, so the order of the listing has to survive the round trip
    // as well as its contents.
    for (int i = 0; i < written.size(); ++i)
    {
        EXPECT_EQ (first->quickList[i].name, written[i].name);
        EXPECT_EQ (first->quickList[i].pluginFormatName, written[i].pluginFormatName);
        EXPECT_EQ (first->quickList[i].fileOrIdentifier, written[i].fileOrIdentifier);
        EXPECT_EQ (first->quickList[i].uniqueId, written[i].uniqueId);

        // Only VST3 rows are sure to have no id. LV2 rows are described during the quick listing
        // and can already carry one, which the comparison above covers.
        if (written[i].pluginFormatName == "VST3")
        {
            EXPECT_EQ (first->quickList[i].uniqueId, 0); // named only, examined when first loaded
        }
    }

    // Read back, the entries are offered by the catalogue without a new scan.
    EXPECT_TRUE (namesOf (first->pluginCatalogue()).contains ("Delay Pro"));
}

TEST_F (Catalogue, QuickListFileSkipsChildrenThatAreNotPlugins)
{
    // The root's name is not checked; each child is read on its own.
    for (auto root : { "QUICKLIST", "SOMETHINGELSE" })
    {
        SCOPED_TRACE (root);
        // The second root name starts from an empty folder, so nothing that the first pass saved
        // can stand in for the file written below.
        qftest::expectedDataFolder().deleteRecursively();
        ASSERT_TRUE (qftest::expectedDataFolder().createDirectory());

        juce::XmlElement xml (root);
        // addChildElement() takes ownership of the raw pointer, hence release(): otherwise the
        // element would be deleted twice.
        xml.addChildElement (quickEntry ("First", "/plugins/First.vst3").createXml().release());
        xml.createNewChildElement ("GARBAGE")->setAttribute ("name", "Not A Plugin");
        // One letter more than the real tag, so a reader that only compared the beginning of the
        // tag would take this child for a plugin.
        xml.createNewChildElement ("PLUGINS")->setAttribute ("name", "Almost");
        xml.addChildElement (quickEntry ("Second", "/plugins/Second.vst3").createXml().release());
        xml.addTextElement ("loose text");
        ASSERT_TRUE (xml.writeTo (qftest::expectedDataFolder().getChildFile ("QuickList.xml")));

        WatchedProcessor p;

        // Five children went in: two plugins, two elements with other tags and a piece of text.
        // Only the two plugins may come out, in the order they were written.
        ASSERT_EQ (p->quickList.size(), 2);
        EXPECT_EQ (p->quickList[0].name, "First");
        EXPECT_EQ (p->quickList[0].fileOrIdentifier, "/plugins/First.vst3");
        EXPECT_EQ (p->quickList[1].name, "Second");
        EXPECT_EQ (p->quickList[1].pluginFormatName, "VST3");
        EXPECT_TRUE (p.warnings.isEmpty());
    }
}

// A quick list written by another version, or edited by hand, can name Quillfern itself: it is
// never offered as a plugin to load into itself.
TEST_F (Catalogue, QuillfernReadFromTheQuickListIsNotOffered)
{
    ASSERT_TRUE (qftest::expectedDataFolder().createDirectory());

    juce::XmlElement xml ("QUICKLIST");
    // The name is what gives Quillfern away, ignoring case and with other text around it:
    // "Quillfern" and "quillfern (2)" both go and "First" stays.
    for (auto name : { "Quillfern", "First", "quillfern (2)" })
        xml.addChildElement (quickEntry (name, juce::String ("/plugins/") + name + ".vst3").createXml().release());
    ASSERT_TRUE (xml.writeTo (qftest::expectedDataFolder().getChildFile ("QuickList.xml")));

    WatchedProcessor p;

    // The unwanted rows are already gone from quickList itself, not merely hidden when the
    // catalogue is put together.
    ASSERT_EQ (p->quickList.size(), 1);
    EXPECT_EQ (p->quickList[0].name, "First");
    EXPECT_EQ (namesOf (p->pluginCatalogue()), juce::StringArray ("First"));
}

// An empty list file holds nothing and starts an empty list. Any other that does not read is
// kept beside a new one, the user is told where, and its whole entries are used.
TEST_F (Catalogue, UnreadableListFilesAreKeptAsideAndTheirWholeEntriesUsed)
{
    struct Case
    {
        const char* what;
        // A std::string and not a plain character pointer, since the binary case contains zero
        // bytes that would end a C string early.
        std::string content;
        // True when the damaged file is expected to be moved beside the new one and reported,
        // false when it simply counts as an empty list.
        bool keptAside;
        int entries; // whole entries left in the damaged text
    };

    // The same content goes into both list files, so the root's name fits one of them at most. In
    // the unclosed case the PLUGIN element is complete and is recovered in both lists; in the
    // broken attribute case the quote never closes, so no whole entry is left. The binary text is
    // given its length of 8, because it begins with a zero byte and would otherwise come out
    // empty.
    const Case cases[] = {
        { "empty file", "", false, 0 },
        { "blank file", " \r\n\t", false, 0 },
        { "plain text", "this is not xml", true, 0 },
        { "unclosed root", "<KNOWNPLUGINS><PLUGIN name=\"x\" file=\"/x.vst3\" format=\"VST3\"/>", true, 1 },
        { "broken attribute", "<QUICKLIST><PLUGIN name=\"x/></QUICKLIST>", true, 0 },
        { "binary", std::string ("\x00\xff\xfe\x01<\x00>\x80", 8), true, 0 },
        { "folder instead of a file", {}, true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Also removes the copies that the previous case had set aside; they would match the
        // search pattern below and spoil its count of one.
        qftest::expectedDataFolder().deleteRecursively();
        const auto folder = qftest::expectedDataFolder();
        ASSERT_TRUE (folder.createDirectory());
        // The folder case is recognised by its description, so rewording that row of the table
        // means changing this line with it.
        const bool isFolder = juce::String (c.what) == "folder instead of a file";

        // DeadMansPedal.txt is only disturbed in the folder case. In the others it is left out
        // altogether, so the check below expects no copy of it.
        for (auto name : { "PluginList.xml", "QuickList.xml", "DeadMansPedal.txt" })
        {
            const auto file = folder.getChildFile (name);

            if (isFolder)
            {
                ASSERT_TRUE (file.createDirectory());
            }
            else if (juce::String (name) != "DeadMansPedal.txt")
            {
                // Appends the raw bytes with their length, so zero bytes and line ends reach the
                // disk unchanged and can be compared byte by byte later.
                ASSERT_TRUE (file.create().wasOk() && file.appendData (c.content.data(), c.content.size()));
            }
        }

        WatchedProcessor p;
        qftest::runMessageLoop (50);

        EXPECT_EQ (p->knownPlugins.getNumTypes(), c.entries);
        EXPECT_TRUE (p->knownPlugins.getBlacklistedFiles().isEmpty());
        // Both files held the same text, so both lists have to recover the same number of entries
        // whatever the root is called.
        EXPECT_EQ (p->quickList.size(), c.entries);

        // Each file that could not be read is where the warning says, as it was. The warnings of
        // the processor's construction wait for an editor.
        auto warnings = p->takeWarnings();
        warnings.addArray (p.warnings);
        juce::StringArray expectedWarnings;

        for (auto name : { "PluginList.xml", "QuickList.xml", "DeadMansPedal.txt" })
        {
            // The end of the name differs from run to run, hence the wildcard. Directories are
            // searched for too, because in the folder case the thing set aside is a folder.
            const auto aside = folder.findChildFiles (juce::File::findFilesAndDirectories, false, juce::String (name) + ".unreadable-*");

            if (! c.keptAside || (juce::String (name) == "DeadMansPedal.txt" && ! isFolder))
            {
                EXPECT_TRUE (aside.isEmpty()) << name;
                continue;
            }

            ASSERT_EQ (aside.size(), 1) << name;
            EXPECT_EQ (aside[0].isDirectory(), isFolder) << name;

            if (! isFolder)
            {
                juce::MemoryBlock kept;
                ASSERT_TRUE (aside[0].loadFileAsData (kept));
                // Compares bytes and not text: the copy has to be the user's damaged file exactly,
                // with nothing repaired or re-encoded on the way.
                EXPECT_EQ (std::string (static_cast<const char*> (kept.getData()), kept.getSize()), c.content) << name;
            }

            // Each warning is recognised by the name of the copy it points to, which is the part
            // the user needs; the rest of the wording is left free.
            const auto warning = std::find_if (warnings.begin(), warnings.end(), [&] (const juce::String& w)
                                               { return w.contains (aside[0].getFileName()); });
            EXPECT_NE (warning, warnings.end()) << name << ": " << warnings.joinIntoString ("\n");
            expectedWarnings.add (name);
        }

        // One warning for each file set aside and no more: 2 for plain text, where both lists are
        // damaged, 3 in the folder case, where the pedal file joins them, and 0 for an empty file.
        EXPECT_EQ (warnings.size(), expectedWarnings.size()) << warnings.joinIntoString ("\n");
    }
}

//==============================================================================
TEST_F (Catalogue, MergesKnownAndQuickEntriesSortedByNameIgnoringCase)
{
    enum Source
    {
        known,
        quick
    };

    struct Row
    {
        const char* name;
        const char* file;
        Source source;
        bool instrument;
        // Whether a row of exactly this name is expected in the catalogue.
        bool listed;
    };

    // The rows mix upper and lower case and the two sources, so neither a case-sensitive sort nor
    // one list simply appended to the other gives the expected order.
    const Row rows[] = {
        { "Beta", "/plugins/Beta.vst3", known, false, true },
        { "gamma", "/plugins/gamma.vst3", quick, false, true },
        { "Epsilon", "/plugins/Epsilon.vst3", known, false, true },
        { "alpha", "/plugins/alpha.vst3", quick, false, true },
        { "delta", "/plugins/delta.vst3", known, false, true },
        { "Organ", "/plugins/Organ.vst3", known, true, false },  // instruments are not effects
        { "Quillfern", "/plugins/Q.vst3", known, false, false }, // our own product
        { "my QUILLFERN copy", "/plugins/QC.vst3", known, false, false },
        { "Beta (quick)", "/plugins/Beta.vst3", quick, false, false },   // its file is known
        { "Organ (quick)", "/plugins/Organ.vst3", quick, false, false }, // known, as an instrument
    };

    WatchedProcessor p;
    int uid = 100;

    // The rows go straight into the two lists and not through a scan or a file, so anything left
    // out below was left out by pluginCatalogue() itself.
    for (const auto& r : rows)
    {
        // Counts from 101 upwards, so each known row has an id of its own and none has the 0 of a
        // plugin that was only named.
        if (r.source == known)
            ASSERT_TRUE (p->knownPlugins.addType (fullEntry (r.name, r.file, ++uid, r.instrument)));
        else
            p->quickList.add (quickEntry (r.name, r.file));
    }

    const auto catalogue = p->pluginCatalogue();
    // A case-sensitive sort would give Beta, Epsilon, alpha, delta, gamma.
    EXPECT_EQ (namesOf (catalogue), juce::StringArray ({ "alpha", "Beta", "delta", "Epsilon", "gamma" }));

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const auto shown = namesOf (catalogue).contains (r.name);
        // The two "(quick)" rows show that a quick entry is matched with a known one by its file,
        // since the names differ. Organ's quick row stays out even though the known row that
        // covers it is not shown either.
        EXPECT_EQ (shown, r.listed);

        // Known entries come with their full description.
        if (shown && r.source == known)
        {
            const auto entries = entriesForFile (catalogue, juce::File (r.file));
            ASSERT_EQ (entries.size(), 1);
            EXPECT_NE (entries[0].uniqueId, 0);
            EXPECT_EQ (entries[0].manufacturerName, "Test Maker");
        }
    }

    // Once a quick entry's file becomes known, the catalogue shows it once, fully described.
    ASSERT_TRUE (p->knownPlugins.addType (fullEntry ("Gamma Deluxe", "/plugins/gamma.vst3", 999, false)));
    const auto after = p->pluginCatalogue();
    // The quick row for gamma.vst3 is still in quickList, but it gives way now that its file is
    // known. There are five rows as before, and the new name takes its own place in the order.
    EXPECT_EQ (namesOf (after), juce::StringArray ({ "alpha", "Beta", "delta", "Epsilon", "Gamma Deluxe" }));
    ASSERT_EQ (entriesForFile (after, juce::File ("/plugins/gamma.vst3")).size(), 1);
    EXPECT_EQ (entriesForFile (after, juce::File ("/plugins/gamma.vst3"))[0].uniqueId, 999);
}

//==============================================================================
TEST_F (Catalogue, KnownListIsSavedAfterEveryChange)
{
    const auto a = fullEntry ("Saved A", "/plugins/SavedA.vst3", 11, false);
    const auto b = fullEntry ("Saved B", "/plugins/SavedB.vst3", 12, true);

    {
        WatchedProcessor p;
        const auto file = p->pluginListFile();

        ASSERT_TRUE (p->knownPlugins.addType (a));
        // JUCE's plugin list announces its changes through the message loop, so the file is
        // written some time after addType() has returned and has to be waited for.
        ASSERT_TRUE (pumpUntil ([&]
                                { return qftest::pluginFilesIn (file).contains (a.fileOrIdentifier); }))
            << "PluginList.xml was not written after a plugin became known";

        const auto xml = qftest::parseFile (file);
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->hasTagName ("KNOWNPLUGINS"));

        ASSERT_TRUE (p->knownPlugins.addType (b));
        p->knownPlugins.addToBlacklist ("/plugins/Bad.vst3");
        // Several changes made in a row can be announced together, so the test waits for the final
        // state of the file and does not count writes in between.
        ASSERT_TRUE (pumpUntil ([&]
                                { return qftest::pluginFilesIn (file).size() == 2 && qftest::blacklistedIn (file) == juce::StringArray ({ "/plugins/Bad.vst3" }); }));

        p->knownPlugins.removeType (a);
        // Equality and not just presence: the removed plugin has to be gone from the file while
        // the other remains.
        ASSERT_TRUE (pumpUntil ([&]
                                { return qftest::pluginFilesIn (file) == juce::StringArray ({ b.fileOrIdentifier }); }))
            << "PluginList.xml was not rewritten after a plugin was removed";
    }

    // The next start reads it all back.
    WatchedProcessor next;
    ASSERT_EQ (next->knownPlugins.getNumTypes(), 1);
    EXPECT_EQ (next->knownPlugins.getTypes()[0].name, "Saved B");
    EXPECT_EQ (next->knownPlugins.getTypes()[0].uniqueId, 12);
    EXPECT_TRUE (next->knownPlugins.getTypes()[0].isInstrument);
    EXPECT_EQ (next->knownPlugins.getBlacklistedFiles(), juce::StringArray ({ "/plugins/Bad.vst3" }));

    // An instrument is known but not offered.
    EXPECT_TRUE (next->pluginCatalogue().isEmpty());
}

//==============================================================================
TEST_F (Catalogue, QuickListedPluginIsFullyDescribedOnFirstLoad)
{
    // A plugin that is really installed is needed here, because a fake bundle can be named but not
    // examined or loaded.
    const auto bundle = qftest::systemVst3Folder().getChildFile ("ZamComp.vst3");
    ASSERT_TRUE (bundle.isDirectory()) << "zam-plugins should be installed";

    WatchedProcessor p;
    p->quickScan();

    const auto before = entriesForFile (p->pluginCatalogue(), bundle);
    ASSERT_EQ (before.size(), 1);
    // Makes sure that the entry handed to loadPlugin() is only a name and a path; with an id
    // already present the examination would not be put to the test.
    ASSERT_EQ (before[0].uniqueId, 0);
    const auto typesBefore = p->knownPlugins.getNumTypes();

    p->loadPlugin (2, before[0], {}, {}, false);

    auto& lane = p->lanes[2];
    // loadPlugin() returns before the plugin is there; it arrives in the lane while messages are
    // being run.
    ASSERT_TRUE (pumpUntil ([&]
                            { return lane.plugin != nullptr; }))
        << p.warnings.joinIntoString ("\n");
    EXPECT_TRUE (p.warnings.isEmpty()) << p.warnings.joinIntoString ("\n");
    // `plugin` owns the instance and `pluginPtr` is a second pointer to it that is read with
    // load(). The two have to change together, or a reader of the second would work with the wrong
    // instance or a deleted one.
    EXPECT_EQ (lane.pluginPtr.load(), lane.plugin.get());

    // The file was examined once and is now known with its full description.
    EXPECT_EQ (p->knownPlugins.getNumTypes(), typesBefore + 1);
    const auto known = p->knownPlugins.getTypeForFile (bundle.getFullPathName());
    ASSERT_NE (known, nullptr);
    EXPECT_NE (known->uniqueId, 0);
    EXPECT_EQ (known->pluginFormatName, "VST3");
    // The instance in the lane and the entry in the known list must be the same plugin, or the
    // lane could not be matched with its catalogue row.
    EXPECT_EQ (lane.plugin->getPluginDescription().uniqueId, known->uniqueId);

    const auto after = entriesForFile (p->pluginCatalogue(), bundle);
    ASSERT_EQ (after.size(), 1) << "the quick entry and the known type are both listed";
    EXPECT_EQ (after[0].uniqueId, known->uniqueId);
    EXPECT_EQ (after[0].name, known->name);
    EXPECT_FALSE (after[0].manufacturerName.isEmpty());

    // ... and saved for the next start.
    EXPECT_TRUE (pumpUntil ([&]
                            { return qftest::pluginFilesIn (p->pluginListFile()).contains (bundle.getFullPathName()); }));

    // A stale quick entry for the same file still loads, from the known description.
    p->loadPlugin (3, before[0], {}, {}, false);
    ASSERT_TRUE (pumpUntil ([&]
                            { return p->lanes[3].plugin != nullptr; }))
        << p.warnings.joinIntoString ("\n");
    EXPECT_TRUE (p.warnings.isEmpty());
    EXPECT_EQ (p->lanes[3].plugin->getPluginDescription().uniqueId, known->uniqueId);
    // The second load passed the old entry with id 0 and still added no type, so it was recognised
    // by its file and not entered again.
    EXPECT_EQ (p->knownPlugins.getNumTypes(), typesBefore + 1);
    EXPECT_EQ (entriesForFile (p->pluginCatalogue(), bundle).size(), 1);

    p->unloadPlugin (2);
    p->unloadPlugin (3);
}

TEST_F (Catalogue, QuickEntryThatIsNotAPluginWarnsAndLeavesTheLane)
{
    const auto userFolder = qftest::userVst3Folder();
    const auto emptyBundle = qftest::makeFakeBundle (userFolder, "Delay Pro");

    // A bundle with the right layout whose library is not a library.
    const auto brokenBundle = qftest::makeFakeBundle (userFolder, "Broken Lib");
    // On 64-bit Intel Linux a VST3 host looks for the library at exactly this place, under the
    // bundle's own name. Anywhere else, this case would be the same as the empty bundle.
    const auto brokenLib = brokenBundle.getChildFile ("Contents/x86_64-linux/Broken Lib.so");
    ASSERT_TRUE (brokenLib.getParentDirectory().createDirectory());
    // The literal is split because E is a hexadecimal digit: written in one piece, the escape
    // would swallow it and no longer fit in a character.
    ASSERT_TRUE (brokenLib.replaceWithText ("\x7f"
                                            "ELF but not really"));

    const auto textFile = userFolder.getChildFile ("Text.vst3");
    ASSERT_TRUE (textFile.replaceWithText ("hello"));

    // A real plugin's bundle, but named for a format this build cannot host.
    auto wrongFormat = quickEntry ("ZamDelay", qftest::systemVst3Folder().getChildFile ("ZamDelay.vst3").getFullPathName());
    wrongFormat.pluginFormatName = "AudioUnit";

    struct Case
    {
        const char* what;
        juce::PluginDescription entry;
    };

    const Case cases[] = {
        { "empty bundle folder", quickEntry ("Delay Pro", emptyBundle.getFullPathName()) },
        { "bundle with a broken library", quickEntry ("Broken Lib", brokenBundle.getFullPathName()) },
        { "plain file", quickEntry ("Text", textFile.getFullPathName()) },
        { "missing bundle", quickEntry ("Ghost", userFolder.getChildFile ("Ghost.vst3").getFullPathName()) },
        { "unknown format", wrongFormat },
    };

    WatchedProcessor p;
    // Lane 0 starts with a plugin and lane 1 with none, so each case shows what a failed load does
    // to an occupied lane and to an empty one.
    auto* resident = qftest::installPlugin (*p, 0, std::make_unique<qftest::FakeInstance> ("Resident"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case counts its own two warnings, so those of the previous case have to go first.
        p.warnings.clear();

        for (int lane : { 0, 1 })
            p->loadPlugin (lane, c.entry, {}, {}, false);

        // Each is examined in the scanner process first, one after the other.
        qftest::pumpUntil ([&]
                           { return p.warnings.size() >= 2; });
        // The wait above ends at the second warning. Running on for a moment lets a surplus one
        // arrive, which the exact comparison below then reports.
        qftest::runMessageLoop (50);

        const auto expected = c.entry.name + cannotOpen;
        EXPECT_EQ (p.warnings, juce::StringArray (expected, expected));

        // Compares the address, so a failed load may neither remove the plugin that was there nor
        // replace it with another.
        EXPECT_EQ (p->lanes[0].plugin.get(), resident);
        EXPECT_EQ (p->lanes[0].pluginPtr.load(), resident);
        EXPECT_EQ (p->lanes[1].plugin, nullptr);
        EXPECT_EQ (p->knownPlugins.getNumTypes(), 0);
    }

    // None of them is treated as a crash.
    EXPECT_TRUE (p->knownPlugins.getBlacklistedFiles().isEmpty());
}

//==============================================================================
// One plugin is one row, however many descriptions of it reach a listing: an LV2 plugin is its
// URI, a file of another format holds one plugin per id.
namespace
{
// Built from fullEntry() with the URI in the place of the file, since that is what identifies an
// LV2 plugin.
juce::PluginDescription lv2Entry (const juce::String& name, const juce::String& uri, int uid)
{
    auto d = fullEntry (name, uri, uid, false);
    d.pluginFormatName = "LV2";
    return d;
}

// Compares the identifiers as plain text and not as juce::File objects, because an LV2 URI is not
// a path.
int entriesFor (const juce::Array<juce::PluginDescription>& list, const juce::String& fileOrIdentifier)
{
    int n = 0;

    for (const auto& d : list)
        n += d.fileOrIdentifier == fileOrIdentifier ? 1 : 0;

    return n;
}

int entriesFor (const juce::StringArray& files, const juce::String& fileOrIdentifier)
{
    int n = 0;

    for (const auto& f : files)
        n += f == fileOrIdentifier ? 1 : 0;

    return n;
}

// Has to be called before the processor is constructed, as that is when the lists are read. When
// the folder cannot be created nothing is written and the result is false, which the callers
// assert.
bool writeList (const char* tag, const juce::String& fileName, std::initializer_list<juce::PluginDescription> entries)
{
    juce::XmlElement xml (tag);

    for (const auto& d : entries)
        xml.addChildElement (d.createXml().release());

    return qftest::expectedDataFolder().createDirectory() && xml.writeTo (qftest::expectedDataFolder().getChildFile (fileName));
}
} // namespace

TEST_F (Catalogue, APluginInTheQuickListTwiceIsListedOnce)
{
    // The same URI as two bundles describe it, and a bundle named twice.
    const auto comp = lv2Entry ("Twin Comp", "urn:qftest:twin-comp", 41);
    auto compElsewhere = comp;
    // Only the file's date differs, and it does not make a plugin another one: the URI and the ids
    // are the same.
    compElsewhere.lastFileModTime = comp.lastFileModTime + juce::RelativeTime::days (1);
    const auto delay = quickEntry ("Twin Delay", "/plugins/Twin Delay.vst3");
    ASSERT_TRUE (writeList ("QUICKLIST", "QuickList.xml", { comp, delay, compElsewhere, delay }));

    WatchedProcessor p;

    // Four rows went in, as comp, delay, comp, delay, and two come out. Comparing the joined names
    // checks the number and the order at once and prints the whole list on failure.
    EXPECT_EQ (namesOf (p->quickList).joinIntoString (", "), "Twin Comp, Twin Delay");
    EXPECT_EQ (namesOf (p->pluginCatalogue()).joinIntoString (", "), "Twin Comp, Twin Delay");
    EXPECT_TRUE (p.warnings.isEmpty());
}

TEST_F (Catalogue, AnLv2PluginKnownUnderTwoIdsIsListedOnceAndExaminingItKeepsOneEntry)
{
    // A plugin list of another build's making: the zam compressor's URI under two ids of its
    // own, and a VST3 file that holds two plugins.
    const juce::String uri = "urn:zamaudio:ZamComp";
    auto older = lv2Entry ("ZamComp", uri, 0x1234);
    auto newer = lv2Entry ("ZamComp", uri, 0x5678);
    // Months count from 0 in juce::Time, so this is 1 January 2020 and the newer entry is from 1
    // January 2021.
    older.lastInfoUpdateTime = juce::Time (2020, 0, 1, 0, 0);
    newer.lastInfoUpdateTime = juce::Time (2021, 0, 1, 0, 0);
    const auto verbA = fullEntry ("Twin Verb A", "/plugins/Twin Verb.vst3", 51, false);
    const auto verbB = fullEntry ("Twin Verb B", "/plugins/Twin Verb.vst3", 52, false);
    // The newer entry is written before the older one, so keeping whichever is read last would
    // leave 0x1234. The choice has to come from the time of the description.
    ASSERT_TRUE (writeList ("KNOWNPLUGINS", "PluginList.xml", { newer, verbA, older, verbB }));

    WatchedProcessor p;

    ASSERT_EQ (entriesFor (p->knownPlugins.getTypes(), uri), 1);
    EXPECT_EQ (p->knownPlugins.getTypeForFile (uri)->uniqueId, 0x5678) << "the one described last stays";
    EXPECT_EQ (entriesFor (p->knownPlugins.getTypes(), verbA.fileOrIdentifier), 2) << "two plugins of one file are two";
    EXPECT_EQ (namesOf (p->pluginCatalogue()).joinIntoString (", "), "Twin Verb A, Twin Verb B, ZamComp");
    // The list as tidied on reading is also saved, so the next start does not find the duplicate
    // again.
    EXPECT_TRUE (pumpUntil ([&]
                            { return entriesFor (qftest::pluginFilesIn (p->pluginListFile()), uri) == 1; }));

    // Only named, as a quick listing gives it when its examination fails, the plugin is
    // examined on loading and comes back under the framework's id for it.
    juce::PluginDescription named;
    // The URI stands in for the name and the id remains 0, so loading has to examine the plugin
    // first.
    named.name = uri;
    named.pluginFormatName = "LV2";
    named.fileOrIdentifier = uri;
    p->quickList.add (named);
    ASSERT_TRUE (qftest::loadAndWait (*p, 0, named)) << p.warnings.joinIntoString ("\n");

    const auto loadedId = p->lanes[0].plugin->getPluginDescription().uniqueId;
    EXPECT_NE (loadedId, 0x5678);
    // The examination gives the plugin a different id, and JUCE's own comparison includes the ids,
    // so it would keep both entries. The old one has to be dropped because the URI is the same.
    ASSERT_EQ (entriesFor (p->knownPlugins.getTypes(), uri), 1);
    EXPECT_EQ (p->knownPlugins.getTypeForFile (uri)->uniqueId, loadedId);
    EXPECT_EQ (entriesFor (p->pluginCatalogue(), uri), 1);
    // The rule of one entry per URI must not spread to other formats: the VST3 file still offers
    // both of its plugins.
    EXPECT_EQ (entriesFor (p->pluginCatalogue(), verbA.fileOrIdentifier), 2);
    EXPECT_TRUE (pumpUntil ([&]
                            { return entriesFor (qftest::pluginFilesIn (p->pluginListFile()), uri) == 1; }));
    p->unloadPlugin (0);
}

namespace
{
// LV2 as a full scan meets it, with fixed URIs: each is described under an id of its own.
class FixedLv2Format : public juce::AudioPluginFormat
{
public:
    explicit FixedLv2Format (juce::StringArray identifiers) : uris (std::move (identifiers)) {}

    // Must be the same text as the format name that lv2Entry() puts into its descriptions, since
    // that is what ties an entry to its format.
    juce::String getName() const override { return "LV2"; }

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& uri) override
    {
        // The text after the last colon becomes the name, so "urn:qftest:one" is called "one". The
        // hash of the URI serves as an id that is the same on every scan and differs from the
        // outdated one in the test.
        auto d = lv2Entry (uri.fromLastOccurrenceOf (":", false, false), uri, uri.hashCode());
        // Later than the 2020 date of the outdated entry, so this description is the newer of the
        // two.
        d.lastInfoUpdateTime = juce::Time::getCurrentTime();
        results.add (new juce::PluginDescription (d));
    }

    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& uri) override { return uri; }
    // Declares a listed plugin out of date, so that the scan describes it again and does not pass
    // over it as already known.
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return true; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return true; }
    // Hands out the fixed URIs whatever paths are searched, which is why the default locations
    // below can be empty.
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return uris; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        // A scan needs descriptions and no instances. The callback is still called, with an error,
        // so that a caller is not left waiting for an answer.
        callback (nullptr, "not a real plugin");
    }

    juce::StringArray uris;
};
} // namespace

TEST_F (Catalogue, AFullScanDescribingAKnownLv2PluginUnderANewIdKeepsOneEntry)
{
    const juce::StringArray uris ("urn:qftest:one", "urn:qftest:two");
    juce::KnownPluginList list;
    // The same URI as the first of the two, under an id that the format will not give it. The
    // second URI is not in the list yet, so the scan has one entry to replace and one to add.
    auto stale = lv2Entry ("one", uris[0], 0x1234);
    stale.lastInfoUpdateTime = juce::Time (2020, 0, 1, 0, 0);
    ASSERT_TRUE (list.addType (stale));

    juce::AudioPluginFormatManager formats;
    // The format manager takes ownership of the format, so it is not deleted here.
    formats.addFormat (new FixedLv2Format (uris));
    const auto guard = qftest::homeFolder().getChildFile ("scan-guard.txt");
    qf::FullScan scan (formats, list, guard);

    // step() is only called if nextScanner() returned true, and then again until it returns false.
    for (bool more = scan.nextScanner(); more;)
        more = scan.step();

    for (const auto& uri : uris)
    {
        SCOPED_TRACE (uri);
        ASSERT_EQ (entriesFor (list.getTypes(), uri), 1);
        // The new id wins: an entry that still had 0x1234 would mean that the scan had kept the
        // old description and dropped its own.
        EXPECT_EQ (list.getTypeForFile (uri)->uniqueId, uri.hashCode());
    }

    guard.deleteFile();
}

//==============================================================================
// The quick listing describes LV2 plugins in one run of the scanner process. When that run
// fails (a plugin takes it down, or it does not answer in time), the LV2 rows still carry the
// plugins' own names and the instruments stay out: an LV2 plugin describes itself in text files,
// which this process reads without running any plugin code.
TEST_F (Catalogue, AnLv2ListingWhoseScannerRunFailsStillNamesThePluginsAndLeavesInstrumentsOut)
{
    const auto installed = qftest::installedPlugins();
    // With no LV2 effects installed, the comparisons below would have nothing to find and would
    // pass for an empty listing.
    ASSERT_FALSE (installed.lv2Effects.isEmpty()) << "zam-plugins should be installed";

    // A scanner that starts and then dies at once.
    const auto crashing = qftest::homeFolder().getChildFile ("crashing-scanner/quillfern-scan");
    ASSERT_TRUE (crashing.getParentDirectory().createDirectory());
    // The script empties or creates the file named by its first argument, then kills itself with a
    // segmentation fault signal, so the run ends the way a crashing plugin would end it.
    ASSERT_TRUE (crashing.replaceWithText ("#!/bin/sh\n: > \"$1\"\nkill -SEGV $$\n"));
    // Without execute permission the script could not be started at all, which is a different
    // failure from the crash wanted here.
    ASSERT_TRUE (crashing.setExecutePermission (true));

    struct Case
    {
        const char* what;
        juce::File executable;
        int timeoutMs;
    };

    // The crashing script keeps the default time limit, so that it is the crash and not the clock
    // that ends its run. The other case has 1 ms, too little for a process to start and answer.
    const Case cases[] = {
        { "the run crashes", crashing, qf::PluginScanner::defaultTimeoutMs },
        { "the run does not answer in time", qf::PluginScanner::besideThisBinary(), 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Gives each case its own clean folders inside the test. It is declared before the
        // processor and so is destroyed after it.
        CleanCatalogueFolders fresh;
        WatchedProcessor p;
        // Both settings have to be in place before quickScan(), which starts the scanner.
        p->pluginScanner.executable = c.executable;
        p->pluginScanner.timeoutMs = c.timeoutMs;
        p->quickScan();

        juce::StringArray listedUris;

        for (const auto& d : p->quickList)
        {
            // VST3 rows take their names from the files and do not depend on the scanner run, so
            // they would say nothing here.
            if (d.pluginFormatName != "LV2")
                continue;

            listedUris.add (d.fileOrIdentifier);
            EXPECT_NE (d.name, d.fileOrIdentifier) << "named by its URI";
            EXPECT_FALSE (d.isInstrument) << d.name;
        }

        // Every installed LV2 effect, under the name it gives itself; nothing else.
        EXPECT_EQ (listedUris.size(), installed.lv2Effects.size());

        for (const auto& effect : installed.lv2Effects)
        {
            int found = 0;

            for (const auto& d : p->quickList)
            {
                if (d.pluginFormatName == "LV2" && d.fileOrIdentifier == effect.fileOrIdentifier)
                {
                    ++found;
                    EXPECT_EQ (d.name, effect.name);
                }
            }

            EXPECT_EQ (found, 1) << effect.fileOrIdentifier;
        }

        // The names could still be read, so a failed run of the scanner is no reason to trouble
        // the user.
        EXPECT_TRUE (p.warnings.isEmpty()) << p.warnings.joinIntoString ("\n");
    }
}
