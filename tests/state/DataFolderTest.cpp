// The data folder and the presets damaged from outside: each file Quillfern reads, cut short,
// overwritten in part with NUL bytes, saved as UTF-16, or replaced by a link to an endless
// device, a pipe or a folder. The processor and the editor must open, neither crash nor wait,
// and no catalogue entry that the damaged file still holds may be lost.
#include "editor/EditorKit.h"
#include "state/StoredFile.h"
#include "tools/CatalogueKit.h"

#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace qftest;

namespace
{
enum class Damage
{
    cutShort,
    nulRun,
    utf16,
    linkToDevZero,
    fifo,
    directory
};

const char* nameOf (Damage d)
{
    switch (d)
    {
        case Damage::cutShort: return "cut short";
        case Damage::nulRun: return "a run of NUL bytes";
        case Damage::utf16: return "saved as UTF-16";
        case Damage::linkToDevZero: return "a link to /dev/zero";
        case Damage::fifo: return "a FIFO";
        case Damage::directory: return "a folder";
    }

    return "";
}

// The bytes a damage leaves of a file's bytes: the part from `keptEnd` on is cut away, or the
// span from `nulStart` to `nulEnd` is overwritten.
struct Damaged
{
    std::string bytes;
    size_t keptEnd = 0, nulStart = 0, nulEnd = 0;
};

Damaged damage (const std::string& bytes, Damage d)
{
    Damaged out;
    out.keptEnd = bytes.size();
    out.nulStart = out.nulEnd = bytes.size();

    if (d == Damage::cutShort)
    {
        out.keptEnd = bytes.size() / 2;
        out.bytes = bytes.substr (0, out.keptEnd);
    }
    else if (d == Damage::nulRun)
    {
        out.nulStart = bytes.size() * 35 / 100;
        out.nulEnd = std::max (out.nulStart + 1, bytes.size() * 55 / 100);
        out.bytes = bytes;
        std::fill (out.bytes.begin() + (long) out.nulStart, out.bytes.begin() + (long) out.nulEnd, '\0');
    }
    else if (d == Damage::utf16)
    {
        // Each byte as one UTF-16 unit after a byte-order mark: for ASCII text, the text in UTF-16.
        out.bytes = "\xff\xfe";

        for (const char c : bytes)
        {
            out.bytes += c;
            out.bytes += '\0';
        }
    }

    return out;
}

// Puts `bytes`, damaged, where `file` is.
void place (const juce::File& file, const std::string& bytes, Damage d)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto path = file.getFullPathName().toStdString();

    switch (d)
    {
        case Damage::linkToDevZero: ASSERT_EQ (::symlink ("/dev/zero", path.c_str()), 0); return;
        case Damage::fifo: ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0); return;
        case Damage::directory: ASSERT_TRUE (file.getChildFile ("kept inside").create().wasOk()); return;
        case Damage::cutShort:
        case Damage::nulRun:
        case Damage::utf16:
            break;
    }

    const auto damaged = damage (bytes, d).bytes;
    ASSERT_TRUE (file.replaceWithData (damaged.data(), damaged.size()));
}

// What is at `file` now, described well enough to tell whether it is the damaged thing itself.
std::string whatIsAt (const juce::File& file)
{
    struct stat info;

    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return "nothing";

    if (S_ISLNK (info.st_mode))
        return "link to " + file.getLinkedTarget().getFullPathName().toStdString();

    if (S_ISFIFO (info.st_mode))
        return "fifo";

    if (S_ISDIR (info.st_mode))
        return file.getChildFile ("kept inside").existsAsFile() ? "the folder" : "another folder";

    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return "file: " + std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

std::string expectedAt (const std::string& bytes, Damage d)
{
    switch (d)
    {
        case Damage::linkToDevZero: return "link to /dev/zero";
        case Damage::fifo: return "fifo";
        case Damage::directory: return "the folder";
        case Damage::cutShort:
        case Damage::nulRun:
        case Damage::utf16:
            break;
    }

    return "file: " + damage (bytes, d).bytes;
}

// The files set aside in the data folder for `name`.
juce::Array<juce::File> setAsideFor (const juce::String& name)
{
    juce::Array<juce::File> found;

    for (const auto& entry : juce::RangedDirectoryIterator (expectedDataFolder(), false, name + ".unreadable-*", juce::File::findFilesAndDirectories))
        found.add (entry.getFile());

    // A link to nothing or a pipe is not listed by the framework's iterator on every system.
    for (const auto& child : expectedDataFolder().findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
        if (child.getFileName().startsWith (name + ".unreadable-") && ! found.contains (child))
            found.add (child);

    return found;
}

//==============================================================================
// The catalogue a user has built: fully described plugins and crash records, as the processor
// writes them.
struct Catalogue
{
    Catalogue()
    {
        for (int i = 0; i < 12; ++i)
        {
            juce::PluginDescription d;
            d.name = "Effect " + juce::String (i);
            d.pluginFormatName = "VST3";
            d.fileOrIdentifier = "/plugins/Effect" + juce::String (i) + ".vst3";
            d.uniqueId = d.deprecatedUid = 1000 + i;
            d.manufacturerName = "Test Maker";
            d.category = "Fx";
            d.numInputChannels = d.numOutputChannels = 2;
            known.add (d);

            juce::PluginDescription q;
            q.name = "Quick " + juce::String (i);
            q.pluginFormatName = "VST3";
            q.fileOrIdentifier = "/plugins/Quick" + juce::String (i) + ".vst3";
            quick.add (q);
        }

        for (int i = 0; i < 3; ++i)
            blacklisted.add ("/plugins/Crashed" + juce::String (i) + ".vst3");

        juce::KnownPluginList list;

        for (const auto& d : known)
            list.addType (d);

        for (const auto& b : blacklisted)
            list.addToBlacklist (b);

        pluginListBytes = written (*list.createXml());

        juce::XmlElement quickXml ("QUICKLIST");

        for (const auto& q : quick)
            quickXml.addChildElement (q.createXml().release());

        quickListBytes = written (quickXml);
    }

    static std::string written (const juce::XmlElement& xml)
    {
        juce::MemoryOutputStream out;
        xml.writeTo (out);
        return out.toString().toStdString();
    }

    // The keys (a plugin's file, a blacklisted id) of the elements that lie whole in the part of
    // `bytes` that a damage left: those must all be kept.
    static std::set<juce::String> intactKeys (const std::string& bytes, Damage d)
    {
        std::set<juce::String> keys;
        const auto damaged = damage (bytes, d);

        if (d == Damage::linkToDevZero || d == Damage::fifo || d == Damage::directory)
            return keys;

        for (auto start = bytes.find ('<'); start != std::string::npos; start = bytes.find ('<', start + 1))
        {
            const auto end = bytes.find ("/>", start);

            if (end == std::string::npos)
                break;

            const bool whole = d == Damage::utf16 || (end + 2 <= damaged.keptEnd && (end + 2 <= damaged.nulStart || start >= damaged.nulEnd));
            auto element = juce::parseXML (bytes.substr (start, end + 2 - start));

            if (whole && element != nullptr && (element->hasTagName ("PLUGIN") || element->hasTagName ("BLACKLISTED")))
                keys.insert (element->hasTagName ("PLUGIN") ? element->getStringAttribute ("file") : element->getStringAttribute ("id"));
        }

        return keys;
    }

    juce::Array<juce::PluginDescription> known, quick;
    juce::StringArray blacklisted;
    std::string pluginListBytes, quickListBytes;
};

std::set<juce::String> keysOf (const juce::KnownPluginList& list)
{
    std::set<juce::String> keys;

    for (const auto& d : list.getTypes())
        keys.insert (d.fileOrIdentifier);

    for (const auto& b : list.getBlacklistedFiles())
        keys.insert (b);

    return keys;
}

std::set<juce::String> keysOf (const juce::Array<juce::PluginDescription>& list)
{
    std::set<juce::String> keys;

    for (const auto& d : list)
        keys.insert (d.fileOrIdentifier);

    return keys;
}

std::set<juce::String> keysIn (const juce::File& savedList)
{
    std::set<juce::String> keys;

    for (const auto& f : pluginFilesIn (savedList))
        keys.insert (f);

    for (const auto& b : blacklistedIn (savedList))
        keys.insert (b);

    return keys;
}

std::string missingFrom (const std::set<juce::String>& expected, const std::set<juce::String>& present)
{
    std::string missing;

    for (const auto& key : expected)
        if (present.count (key) == 0)
            missing += key.toStdString() + " ";

    return missing;
}

// A saved state with a preset name and values of its own, as a preset file holds it.
std::string presetBytes()
{
    QuillfernProcessor source;
    source.presetName = "Live Set";
    source.numLanes.store (3);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block.toString().isEmpty() ? std::string() : std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// Aborts the test binary, with a message, if a case takes far longer than it can: a read that
// waits on a pipe never comes back by itself.
struct Watchdog
{
    explicit Watchdog (int seconds) { ::alarm ((unsigned) seconds); }
    ~Watchdog() { ::alarm (0); }
};
} // namespace

//==============================================================================
// Every file of the data folder and a preset, each damaged every way.
TEST (DamagedDataFolder, ProcessorAndEditorOpenAndNoCatalogueEntryIsLost)
{
    CleanCatalogueFolders clean;
    const Catalogue catalogue;
    const auto preset = presetBytes();
    ASSERT_FALSE (preset.empty());

    const juce::String files[] = { "PluginList.xml", "QuickList.xml", "DeadMansPedal.txt", "Theme.txt", "Zoom.txt", "Presets/Live Set.quillfern" };
    const Damage damages[] = { Damage::cutShort, Damage::nulRun, Damage::utf16, Damage::linkToDevZero, Damage::fifo, Damage::directory };

    for (const auto& name : files)
    {
        for (const auto d : damages)
        {
            SCOPED_TRACE (name + ", " + nameOf (d));
            const Watchdog watchdog (120);
            CleanCatalogueFolders::wipe();

            const auto file = expectedDataFolder().getChildFile (name);
            const std::string genuine = name == "PluginList.xml"      ? catalogue.pluginListBytes
                                        : name == "QuickList.xml"     ? catalogue.quickListBytes
                                        : name == "DeadMansPedal.txt" ? std::string ("/plugins/CrashedA.vst3\n/plugins/CrashedB.vst3\n")
                                        : name == "Theme.txt"         ? std::string ("dark")
                                        : name == "Zoom.txt"          ? std::string ("125")
                                                                      : preset;
            place (file, genuine, d);

            if (::testing::Test::HasFatalFailure())
                return;

            // The processor, as a host makes it when Quillfern is inserted, then its editor.
            auto p = std::make_unique<PreparedProcessor>();
            auto& proc = **p;

            if (name.startsWith ("Presets/"))
            {
                // A project restored under the preset's name: the editor compares the two.
                const juce::MemoryBlock state (preset.data(), preset.size());
                proc.setStateInformation (state.getData(), (int) state.getSize());
                ASSERT_TRUE (proc.stateRestoredByHost);
            }

            std::unique_ptr<QuillfernEditor> editor (dynamic_cast<QuillfernEditor*> (proc.createEditorIfNeeded()));
            ASSERT_NE (editor, nullptr);

            for (int tick = 0; tick < 70; ++tick)
                editor->timerCallback();

            runMessageLoop (50);
            const auto warnings = proc.takeWarnings();
            const bool readWhole = d == Damage::utf16;
            const bool notAFile = d == Damage::linkToDevZero || d == Damage::fifo || d == Damage::directory;

            if (name == "PluginList.xml" || name == "QuickList.xml" || name == "DeadMansPedal.txt")
            {
                // A crash guard is plain lines, read as far as they go, unless it is no file.
                const auto aside = setAsideFor (name);
                const bool keptAside = name == "DeadMansPedal.txt" ? notAFile : ! readWhole;

                if (! keptAside)
                {
                    EXPECT_TRUE (aside.isEmpty());
                    EXPECT_TRUE (warnings.isEmpty()) << warnings.joinIntoString ("\n");
                }
                else
                {
                    // What was there is kept, under a name that says why, and the user is told.
                    EXPECT_EQ (aside.size(), 1);
                    EXPECT_EQ (warnings.size(), 1) << warnings.joinIntoString ("\n");

                    if (aside.size() == 1 && warnings.size() == 1)
                    {
                        EXPECT_EQ (whatIsAt (aside[0]), expectedAt (genuine, d));
                        EXPECT_TRUE (warnings[0].contains (aside[0].getFileName())) << warnings[0];
                        EXPECT_TRUE (warnings[0].contains (expectedDataFolder().getFullPathName())) << warnings[0];
                    }
                }
            }
            else
            {
                EXPECT_TRUE (warnings.isEmpty()) << warnings.joinIntoString ("\n");
            }

            if (name == "PluginList.xml")
            {
                const auto intact = Catalogue::intactKeys (genuine, d);
                EXPECT_EQ (intact.empty(), notAFile); // a damaged list still holds whole entries
                EXPECT_EQ (missingFrom (intact, keysOf (proc.knownPlugins)), "");

                if (readWhole)
                {
                    EXPECT_EQ (intact.size(), (size_t) (catalogue.known.size() + catalogue.blacklisted.size()));
                }

                // Nothing is invented from the damage.
                auto all = keysOf (catalogue.known);
                all.insert (catalogue.blacklisted.begin(), catalogue.blacklisted.end());
                EXPECT_EQ (missingFrom (keysOf (proc.knownPlugins), all), "");

                // The next change writes a new list with everything kept, beside the old one.
                juce::PluginDescription added;
                added.name = "Added Later";
                added.pluginFormatName = "VST3";
                added.fileOrIdentifier = "/plugins/AddedLater.vst3";
                added.uniqueId = added.deprecatedUid = 77;
                proc.knownPlugins.addType (added);
                EXPECT_TRUE (pumpUntil ([&]
                                        { return pluginFilesIn (file).contains (added.fileOrIdentifier); }));
                EXPECT_EQ (missingFrom (intact, keysIn (file)), "");

                if (const auto aside = setAsideFor (name); ! readWhole && aside.size() == 1)
                {
                    EXPECT_EQ (whatIsAt (aside[0]), expectedAt (genuine, d));
                }
            }
            else if (name == "QuickList.xml")
            {
                const auto intact = Catalogue::intactKeys (genuine, d);
                EXPECT_EQ (intact.empty(), notAFile);
                EXPECT_EQ (missingFrom (intact, keysOf (proc.quickList)), "");
                EXPECT_EQ (missingFrom (keysOf (proc.quickList), keysOf (catalogue.quick)), "");

                if (readWhole)
                {
                    EXPECT_EQ (proc.quickList.size(), catalogue.quick.size());
                }
            }
            else if (name == "DeadMansPedal.txt")
            {
                // Each crash record still whole blacklists its plugin.
                const auto blacklist = proc.knownPlugins.getBlacklistedFiles();

                for (const auto* crashed : { "/plugins/CrashedA.vst3", "/plugins/CrashedB.vst3" })
                {
                    const auto at = genuine.find (crashed);
                    const auto left = damage (genuine, d);
                    const bool whole = readWhole || (! notAFile && at + std::strlen (crashed) <= left.keptEnd && (at + std::strlen (crashed) <= left.nulStart || at >= left.nulEnd));

                    if (whole)
                    {
                        EXPECT_TRUE (blacklist.contains (crashed)) << crashed;
                    }
                }
            }
            else if (name == "Theme.txt")
            {
                EXPECT_EQ (editor->darkMode, readWhole);
            }
            else if (name == "Zoom.txt")
            {
                EXPECT_EQ (editor->chosenZoom, readWhole ? 125 : 100);
            }
            else
            {
                // A preset that cannot be read changes nothing, and is left as it is: it is the
                // user's own file, not Quillfern's.
                const int lanesBefore = proc.numLanes.load();
                EXPECT_FALSE (proc.loadPreset (file));
                EXPECT_EQ (proc.numLanes.load(), lanesBefore);
                EXPECT_EQ (proc.presetName, "Live Set");
                EXPECT_EQ (whatIsAt (file), expectedAt (genuine, d));
            }

            editor.reset();
            p.reset();
        }
    }
}

// A crash guard replaced after start-up: the next full scan's scanner, which reads the file
// whole, is given none that never ends.
TEST (DamagedDataFolder, AFullScanMovesAnEndlessCrashGuardAside)
{
    CleanCatalogueFolders clean;

    for (const auto d : { Damage::linkToDevZero, Damage::fifo, Damage::directory })
    {
        SCOPED_TRACE (nameOf (d));
        const Watchdog watchdog (120);
        CleanCatalogueFolders::wipe();

        QuillfernProcessor p;
        place (p.deadMansPedalFile(), {}, d);
        ASSERT_TRUE (p.fullScan->nextScanner());
        p.fullScan->stop();

        const auto aside = setAsideFor ("DeadMansPedal.txt");
        ASSERT_EQ (aside.size(), 1);
        EXPECT_EQ (whatIsAt (aside[0]), expectedAt ({}, d));
    }
}

// Lists longer than any machine's: read only so far, which takes moments rather than the hours
// the framework's list would take to compare them all; a catalogue is kept aside whole.
TEST (DamagedDataFolder, EndlessListsAreReadOnlySoFar)
{
    CleanCatalogueFolders clean;
    const auto folder = expectedDataFolder();
    ASSERT_TRUE (folder.createDirectory());

    juce::XmlElement quick ("QUICKLIST");

    for (int i = 0; i <= qf::maxCatalogueEntries; ++i)
    {
        juce::PluginDescription d;
        d.name = "Listed " + juce::String (i);
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = "/plugins/Listed" + juce::String (i) + ".vst3";
        quick.prependChildElement (d.createXml().release());
    }

    ASSERT_TRUE (quick.writeTo (folder.getChildFile ("QuickList.xml")));
    const auto written = folder.getChildFile ("QuickList.xml").getSize();

    // A file of nothing but tiny elements, and a crash guard of endless lines.
    std::string tiny = "<KNOWNPLUGINS>";

    while (tiny.size() < qf::maxCatalogueBytes - 64)
        tiny += "<BLACKLISTED id=\"x\"/>";

    tiny += "</KNOWNPLUGINS>";
    ASSERT_TRUE (folder.getChildFile ("PluginList.xml").replaceWithData (tiny.data(), tiny.size()));

    std::string lines;

    for (int i = 0; lines.size() + 16 < qf::maxCrashGuardBytes; ++i)
        lines += "/p/" + std::to_string (i) + "\n";

    ASSERT_TRUE (folder.getChildFile ("DeadMansPedal.txt").replaceWithData (lines.data(), lines.size()));

    const Watchdog watchdog (120);
    const auto start = juce::Time::getMillisecondCounter();
    QuillfernProcessor p;
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 30000u);

    EXPECT_EQ (p.quickList.size(), qf::maxCatalogueEntries);
    EXPECT_EQ (p.quickList.getFirst().name, "Listed " + juce::String (qf::maxCatalogueEntries));
    ASSERT_EQ (setAsideFor ("QuickList.xml").size(), 1);
    EXPECT_EQ (setAsideFor ("QuickList.xml")[0].getSize(), written);
    EXPECT_EQ (setAsideFor ("PluginList.xml").size(), 1);
    EXPECT_TRUE (p.knownPlugins.getBlacklistedFiles().contains ("x"));
    EXPECT_TRUE (p.knownPlugins.getBlacklistedFiles().contains ("/p/0"));
    EXPECT_LE (p.knownPlugins.getBlacklistedFiles().size(), qf::maxCatalogueEntries + 1000);
    EXPECT_TRUE (setAsideFor ("DeadMansPedal.txt").isEmpty()); // lines, read as far as they go
    EXPECT_EQ (p.takeWarnings().size(), 2);
}

//==============================================================================
TEST (StoredFile, ReadsOnlyRegularFilesWithinTheirLimit)
{
    CleanCatalogueFolders clean;
    const auto folder = expectedDataFolder();
    ASSERT_TRUE (folder.createDirectory());

    const auto regular = folder.getChildFile ("regular.txt");
    ASSERT_TRUE (regular.replaceWithText ("0123456789", false, false, nullptr));
    const auto linked = folder.getChildFile ("linked.txt");
    ASSERT_EQ (::symlink (regular.getFullPathName().toRawUTF8(), linked.getFullPathName().toRawUTF8()), 0);
    const auto dangling = folder.getChildFile ("dangling.txt");
    ASSERT_EQ (::symlink ("/nonexistent/quillfern", dangling.getFullPathName().toRawUTF8()), 0);
    const auto device = folder.getChildFile ("device.txt");
    ASSERT_EQ (::symlink ("/dev/zero", device.getFullPathName().toRawUTF8()), 0);
    const auto fifo = folder.getChildFile ("fifo.txt");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto unreadable = folder.getChildFile ("unreadable.txt");
    ASSERT_TRUE (unreadable.replaceWithText ("secret", false, false, nullptr));
    ASSERT_EQ (::chmod (unreadable.getFullPathName().toRawUTF8(), 0), 0);
    const bool runsAsRoot = ::geteuid() == 0; // root reads it anyway

    struct Case
    {
        const char* what;
        juce::File file;
        size_t limit;
        qf::StoredRead result;
        const char* bytes;
    };

    const Case cases[] = {
        { "a regular file", regular, 100, qf::StoredRead::read, "0123456789" },
        { "a regular file exactly at the limit", regular, 10, qf::StoredRead::read, "0123456789" },
        { "a regular file one byte over the limit", regular, 9, qf::StoredRead::unreadable, "" },
        { "a link to a regular file", linked, 100, qf::StoredRead::read, "0123456789" },
        { "no file", folder.getChildFile ("none.txt"), 100, qf::StoredRead::missing, "" },
        { "a file below something that is not a folder", regular.getChildFile ("x"), 100, qf::StoredRead::missing, "" },
        { "a link to nothing", dangling, 100, qf::StoredRead::missing, "" },
        { "a link to /dev/zero", device, 100, qf::StoredRead::unreadable, "" },
        { "a FIFO", fifo, 100, qf::StoredRead::unreadable, "" },
        { "a folder", folder, 100, qf::StoredRead::unreadable, "" },
        { "a file without read permission", unreadable, 100, runsAsRoot ? qf::StoredRead::read : qf::StoredRead::unreadable, runsAsRoot ? "secret" : "" },
    };

    for (const auto& c : cases)
    {
        const Watchdog watchdog (30);
        juce::MemoryBlock bytes ("stale", 5);
        EXPECT_EQ (qf::readStoredFile (c.file, c.limit, bytes), c.result) << c.what;
        EXPECT_EQ (bytes.toString(), juce::String (c.bytes)) << c.what;
    }

    ::chmod (unreadable.getFullPathName().toRawUTF8(), 0600);
}

TEST (StoredFile, TextsInUtf8AndUtf16ReadAlike)
{
    const auto utf16le = [] (const std::string& ascii, bool mark)
    {
        std::string out = mark ? "\xff\xfe" : "";

        for (const char c : ascii)
            out += std::string { c, '\0' };

        return out;
    };

    const auto utf16be = [] (const std::string& ascii)
    {
        std::string out = "\xfe\xff";

        for (const char c : ascii)
            out += std::string { '\0', c };

        return out;
    };

    struct Case
    {
        const char* what;
        std::string bytes, utf8;
    };

    const Case cases[] = {
        { "UTF-8", "<A b=\"1\"/>", "<A b=\"1\"/>" },
        { "UTF-8 with a byte-order mark", "\xef\xbb\xbf<A/>", "<A/>" },
        { "UTF-16, little-endian, with a mark", utf16le ("<A b=\"1\"/>", true), "<A b=\"1\"/>" },
        { "UTF-16, little-endian, without a mark", utf16le ("<?xml version=\"1.0\"?><A/>", false), "<?xml version=\"1.0\"?><A/>" },
        { "UTF-16, big-endian, with a mark", utf16be ("dark"), "dark" },
        { "UTF-16 with a letter outside ASCII and a surrogate pair", std::string ("\xff\xfe\xfc\x00\x3d\xd8\x00\xde", 8), "\xc3\xbc\xf0\x9f\x98\x80" },
        { "UTF-16 with a lone surrogate and an odd byte at the end", std::string ("\xff\xfe"
                                                                                  "a\x00\x00\xd8"
                                                                                  "b\x00"
                                                                                  "c",
                                                                                  9),
          "a?b" },
        { "a NUL after the first byte is not taken for UTF-16", std::string ("<\0\0\0\0\0\0\0", 8), std::string ("<\0\0\0\0\0\0\0", 8) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qf::storedUtf8 (c.bytes.data(), c.bytes.size()), c.utf8) << c.what;

    // Settings read as text, and crash records as lines: NUL bytes break them, as line ends do.
    const std::string settingBytes ("dark\0\0\0", 7);
    const juce::MemoryBlock setting (settingBytes.data(), settingBytes.size());
    EXPECT_EQ (qf::storedLines (setting), juce::StringArray ({ "dark" }));
    const std::string recordBytes ("/a.vst3\r\n\0\0/b.vst3\n\n  \n/c\xff.vst3", 32);
    const juce::MemoryBlock records (recordBytes.data(), recordBytes.size());
    EXPECT_EQ (qf::storedLines (records), juce::StringArray ({ "/a.vst3", "/b.vst3", "/c?.vst3" }));
}

TEST (StoredFile, SettingAsideKeepsWhatWasThereUnderAnotherName)
{
    CleanCatalogueFolders clean;
    const auto folder = expectedDataFolder();
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("PluginList.xml");

    // Three times in the same second: each keeps a name of its own.
    juce::Array<juce::File> asides;

    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (file.replaceWithText ("damaged " + juce::String (i), false, false, nullptr));
        const auto aside = qf::setAside (file);
        ASSERT_TRUE (aside.existsAsFile());
        EXPECT_FALSE (file.exists());
        EXPECT_TRUE (aside.getFileName().startsWith ("PluginList.xml.unreadable-")) << aside.getFileName();
        EXPECT_EQ (aside.getParentDirectory(), folder);
        EXPECT_EQ (aside.loadFileAsString(), "damaged " + juce::String (i));
        EXPECT_FALSE (asides.contains (aside));
        asides.add (aside);
    }

    // A link is moved, not what it points to.
    ASSERT_EQ (::symlink ("/dev/zero", file.getFullPathName().toRawUTF8()), 0);
    const auto link = qf::setAside (file);
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (link.getLinkedTarget(), juce::File ("/dev/zero"));

    // Nothing to move: no file comes back.
    EXPECT_FALSE (qf::setAside (file).exists());
}
