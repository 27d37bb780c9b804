#include "engine/PluginProcessor.h"
#include "hosting/PluginListing.h"
#include "state/StoredFile.h"
#include "state/StoredXml.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <unordered_map>

namespace qf
{
juce::String listingKey (const juce::PluginDescription& d)
{
    if (d.pluginFormatName == "LV2")
        return d.pluginFormatName + "\n" + d.fileOrIdentifier;

    const auto id = d.uniqueId != 0 ? d.uniqueId : d.deprecatedUid;
    return d.pluginFormatName + "\n" + d.fileOrIdentifier + "\n" + juce::String (id);
}

bool Listing::add (const juce::PluginDescription& d)
{
    if (! keys.insert (listingKey (d)).second)
        return false;

    descriptions.add (d);
    return true;
}

void addKnownTypes (juce::KnownPluginList& list, const juce::Array<juce::PluginDescription>& types)
{
    Listing toAdd;
    std::unordered_map<juce::String, juce::PluginDescription> byKey;

    for (const auto& type : types)
        if (toAdd.add (type))
            byKey.emplace (listingKey (type), type);

    // The list itself replaces only an entry of the same file and ids: an LV2 entry under an id
    // of another build's making would stay beside the new one.
    for (const auto& known : list.getTypes())
        if (const auto found = byKey.find (listingKey (known)); found != byKey.end() && ! known.isDuplicateOf (found->second))
            list.removeType (known);

    for (const auto& type : toAdd.descriptions)
        list.addType (type);
}

void removeRepeats (juce::KnownPluginList& list)
{
    const auto types = list.getTypes();
    std::unordered_map<juce::String, juce::PluginDescription> latest;

    for (const auto& type : types)
        if (auto [entry, added] = latest.emplace (listingKey (type), type); ! added && type.lastInfoUpdateTime > entry->second.lastInfoUpdateTime)
            entry->second = type;

    for (const auto& type : types)
        if (! type.isDuplicateOf (latest.at (listingKey (type))))
            list.removeType (type);
}
} // namespace qf

namespace
{
constexpr int maxCrashRecords = 1000;

bool isOwnProduct (const juce::PluginDescription& d) { return d.name.containsIgnoreCase ("Quillfern"); }

// Every Quillfern using this data folder (a second instance, another project's, one a DAW
// creates for its own scan) reads and writes the same plugin list. A save holds this lock while
// it reads what the others saved and replaces the file. The lock belongs to the open file, so
// two instances in one process exclude each other too, and it goes with a process that dies.
class PluginListLock
{
public:
    explicit PluginListLock (const juce::File& folder)
        : fd (::open (folder.getChildFile ("PluginList.lock").getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        // A save holds it for a moment; one that never lets go (a process stopped in a
        // debugger) is not waited for long.
        for (int tries = 0; fd >= 0 && tries < 200; ++tries)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
                return;

            juce::Thread::sleep (5);
        }
    }

    ~PluginListLock()
    {
        if (fd >= 0)
            ::close (fd);
    }

    PluginListLock (const PluginListLock&) = delete;
    PluginListLock& operator= (const PluginListLock&) = delete;

private:
    const int fd;
};
} // namespace

void QuillfernProcessor::initialiseCatalogue()
{
#if JUCE_PLUGINHOST_AU && (JUCE_MAC || JUCE_IOS)
    formatManager.addFormat (new juce::AudioUnitPluginFormat());
#endif
    for (const auto* name : { "VST3", "LV2" })
        formatManager.addFormat (qf::PluginScanner::makeFormat (name).release());

    dataFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                     .getChildFile ("Application Support/Quillfern");
    dataFolder.createDirectory();

    // Listening first: a KnownPluginList without listeners drops its change messages. The
    // messages of reading the list and applying the crash guard below are delivered later, so
    // the list, with any new blacklisting, is saved once after start-up.
    knownPlugins.addChangeListener (this);

    // Every examination goes through the scanner process when there is one.
    knownPlugins.setCustomScanner (pluginScanner.makeCustomScanner());
    fullScan = std::make_unique<qf::FullScan> (formatManager, knownPlugins, deadMansPedalFile(), &pluginScanner);

    // A list written by another build can hold one plugin twice.
    auto known = qf::readStoredXml (pluginListFile(), qf::maxCatalogueBytes, "KNOWNPLUGINS", true, qf::maxCatalogueEntries);

    if (known.damaged)
        setAsideUnreadable (pluginListFile(), "plugin list");

    if (known.xml != nullptr)
    {
        knownPlugins.recreateFromXml (*known.xml);
        noteStoredPlugins (knownPlugins); // what is in the file: a save takes in only what others add
        qf::removeRepeats (knownPlugins);
    }

    // A plugin that took the process down during the last full scan is not examined again. The
    // framework's own reading of the crash guard would read a link to a device without end.
    {
        juce::MemoryBlock pedal;
        const auto read = qf::readStoredFile (deadMansPedalFile(), qf::maxCrashGuardBytes, pedal);

        if (read == qf::StoredRead::unreadable)
            setAsideUnreadable (deadMansPedalFile(), "record of the plugin being scanned");

        // The scanner names the one plugin it is examining; the list compares each entry
        // added with all it holds, so a guard of endless lines is read only so far.
        const auto crashed = qf::storedLines (pedal);

        for (int i = 0; i < juce::jmin (crashed.size(), maxCrashRecords); ++i)
            knownPlugins.addToBlacklist (crashed[i]);
    }

    auto quick = qf::readStoredXml (quickListFile(), qf::maxCatalogueBytes, "QUICKLIST", false, qf::maxCatalogueEntries);

    if (quick.damaged)
        setAsideUnreadable (quickListFile(), "quick plugin list");

    if (auto& xml = quick.xml)
    {
        qf::Listing listed;

        for (auto* child : xml->getChildIterator())
        {
            juce::PluginDescription d;

            if (d.loadFromXml (*child) && ! isOwnProduct (d))
                listed.add (d);
        }

        quickList.swapWith (listed.descriptions);
    }
}

void QuillfernProcessor::setAsideUnreadable (const juce::File& file, const juce::String& what)
{
    // Written over at the next change, it would lose whatever it still holds (crash records
    // among them): it is kept under a name of its own, beside a new one.
    const auto aside = qf::setAside (file);

    if (aside.getFullPathName().isEmpty() && ! file.exists() && ! file.isSymbolicLink())
        return; // another instance starting at the same time moved it first

    if (aside.getFullPathName().isNotEmpty())
        showWarning ("Quillfern could not read its " + what + ", " + file.getFileName() + ", and kept it as " + aside.getFileName() + " in " + file.getParentDirectory().getFullPathName() + ". A new one is started.");
    else
        showWarning ("Quillfern could not read its " + what + ", " + file.getFullPathName() + ", nor move it aside.");
}

void QuillfernProcessor::changeListenerCallback (juce::ChangeBroadcaster*) { saveKnownPlugins(); }

void QuillfernProcessor::noteStoredPlugins (const juce::KnownPluginList& list)
{
    storedPlugins.clear();

    for (const auto& d : list.getTypes())
        storedPlugins.insert (qf::listingKey (d));

    storedBlacklist = list.getBlacklistedFiles();
}

void QuillfernProcessor::saveKnownPlugins()
{
    const PluginListLock lock (dataFolder);

    // What other instances saved since this one last read or wrote the file is taken in, so
    // that no save loses another's findings (this list's own entry of a plugin stays). What
    // this one saw there before and has since let go (a repeat it removed, the blacklist a
    // rescan cleared) stays gone. The file is replaced whole, never left half written.
    auto stored = qf::readStoredXml (pluginListFile(), qf::maxCatalogueBytes, "KNOWNPLUGINS", true, qf::maxCatalogueEntries);

    if (stored.damaged)
        qf::setAside (pluginListFile());
    else if (stored.xml != nullptr)
    {
        juce::KnownPluginList onDisk;
        onDisk.recreateFromXml (*stored.xml);

        qf::Listing known;

        for (const auto& d : knownPlugins.getTypes())
            known.add (d);

        for (const auto& d : onDisk.getTypes())
            if (storedPlugins.count (qf::listingKey (d)) == 0 && known.add (d))
                knownPlugins.addType (d);

        for (const auto& failed : onDisk.getBlacklistedFiles())
            if (! storedBlacklist.contains (failed))
                knownPlugins.addToBlacklist (failed);
    }

    if (auto xml = knownPlugins.createXml(); xml != nullptr && xml->writeTo (pluginListFile()))
        noteStoredPlugins (knownPlugins);
}

void QuillfernProcessor::quickScan()
{
    qf::Listing listed;

    for (auto* format : formatManager.getFormats())
    {
        const auto formatName = format->getName();

        auto found = format->searchPathsForPlugins (format->getDefaultLocationsToSearch(), true, true);

        // An LV2 plugin describes itself in text files, so it is described fully without
        // running any of its code; instruments are left out.
        if (formatName == "LV2")
        {
            for (const auto& d : describeListed (*format, found))
                if (! d.isInstrument && ! isOwnProduct (d))
                    listed.add (d);

            continue;
        }

        // Other formats are only named, and are examined the first time they are loaded.
        for (const auto& id : found)
        {
            // Only effects and music effects among the Audio Units.
            if (formatName == "AudioUnit" && ! (id.contains ("/aufx,") || id.contains ("/aumf,")))
                continue;

            juce::PluginDescription d;
            d.fileOrIdentifier = id;
            d.pluginFormatName = formatName;
            d.name = formatName == "AudioUnit" ? format->getNameOfPluginFromIdentifier (id) : juce::File (id).getFileNameWithoutExtension();

            if (! isOwnProduct (d))
                listed.add (d);
        }
    }

    quickList.swapWith (listed.descriptions);
    juce::XmlElement xml ("QUICKLIST");

    for (const auto& d : quickList)
        xml.addChildElement (d.createXml().release());

    xml.writeTo (quickListFile());
}

// The descriptions of listed LV2 plugins, all in one run of the scanner process, which keeps
// reading every plugin's text files out of this one. When that run fails (it crashed, or did not
// answer in time on a slow machine with many plugins), or without the scanner, they are read in
// this process: describing an LV2 plugin reads its text files only (the framework's lilv loads
// no plugin code for it), as the listing of their bundles just did here. Named only by their
// URIs, they would lose their names and let instruments in.
juce::Array<juce::PluginDescription> QuillfernProcessor::describeListed (juce::AudioPluginFormat& format, const juce::StringArray& ids)
{
    if (ids.isEmpty())
        return {};

    if (pluginScanner.isAvailable())
        if (auto result = pluginScanner.examine (format.getName(), ids); result.outcome == qf::PluginScanner::Outcome::examined)
            return result.types;

    juce::Array<juce::PluginDescription> described;

    for (const auto& id : ids)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, id);

        for (const auto* d : types)
            described.add (*d);
    }

    return described;
}

void QuillfernProcessor::startFullScan() { fullScan->start (pluginScanner.isAvailable()); }

void QuillfernProcessor::forgetScanFailures()
{
    fullScan->stop(); // a scan under way would bring back what it found failing
    fullScan->forgetUnopened();
    pluginScanner.forgetFailures();
    knownPlugins.clearBlacklistedFiles();
    deadMansPedalFile().deleteFile();
}

juce::Array<juce::PluginDescription> QuillfernProcessor::pluginCatalogue() const
{
    qf::Listing listed;

    for (const auto& d : knownPlugins.getTypes())
        if (! d.isInstrument && ! isOwnProduct (d))
            listed.add (d);

    // A quick entry stands for its whole file until the file is examined.
    for (const auto& d : quickList)
        if (knownPlugins.getTypeForFile (d.fileOrIdentifier) == nullptr)
            listed.add (d);

    juce::Array<juce::PluginDescription> catalogue;
    catalogue.swapWith (listed.descriptions);

    // By name; an effect installed in two formats lists its VST3 first, then its LV2.
    struct ByName
    {
        static int formatRank (const juce::PluginDescription& d) { return d.pluginFormatName == "LV2" ? 1 : 0; }

        static int compareElements (const juce::PluginDescription& a, const juce::PluginDescription& b)
        {
            if (const int byName = a.name.compareIgnoreCase (b.name); byName != 0)
                return byName;

            return formatRank (a) - formatRank (b);
        }
    } byName;

    catalogue.sort (byName, true);
    return catalogue;
}
